// quarlo.runtime.prompt.validators.builtin.empty: EmptyPromptValidator.
#include "quarlo/runtime/prompt/validators/builtin/builtin_validator.hpp"

namespace qo::mod::runtime::prompt::validators::builtin {
namespace {

// Holds no state; it gives pybind11 a C++ type to bind the Python class to.
struct EmptyPromptValidator {};

// True when `prompt` is falsy or holds only white space.
bool IsEmptyPrompt(py::handle prompt) {
  if (prompt.is_none() || !qo::py::Truthy(prompt)) return true;
  // Other objects are judged by their own strip(), and one without that method raises here. A str
  // subclass takes the path below, so an overridden strip() is not called.
  if (!PyUnicode_Check(prompt.ptr())) {
    static PyObject* strip = qo::py::Name("strip");
    return !qo::py::Truthy(qo::py::Attr(prompt, strip)());
  }
  Py_ssize_t n = PyUnicode_GET_LENGTH(prompt.ptr());
  int kind = PyUnicode_KIND(prompt.ptr());
  const void* data = PyUnicode_DATA(prompt.ptr());
  // Reads the code points in place, without building a stripped copy, and stops at the first one
  // that is not prompt space; kind tells PyUnicode_READ how wide each stored character is.
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!qo::prompt::IsPromptSpace(static_cast<char32_t>(PyUnicode_READ(kind, data, i)))) return false;
  }
  return true;
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::validators::builtin

namespace qo::modules {

void BindRuntimePromptValidatorsBuiltinEmpty(py::module_& m) {
  namespace vb = qo::mod::runtime::prompt::validators::builtin;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The empty-prompt validator.";
  py::class_<vb::EmptyPromptValidator> cls(m, "EmptyPromptValidator",
                                           "Refuses a prompt that is empty or holds nothing but white space.");
  cls.def(py::init([] { return vb::EmptyPromptValidator(); }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  vb::ValidatorConstants(cls, "empty_prompt");
  qo::py::DefFunction(
      cls, "validate",
      [](py::handle self, py::handle prompt, py::handle) {
        if (!vb::IsEmptyPrompt(prompt)) return vb::Pass();
        // The code comes from self.severity, which is ERROR for this class, and the engine treats
        // that value as a rejection.
        return vb::Fail(py::str("Prompt is empty"), vb::SeverityValue(self), py::dict());
      },
      "self, prompt: str, context: Any", "Fails with \"Prompt is empty\" when the prompt is empty or only white space.");
  // Registration makes isinstance and issubclass against PromptValidator succeed without
  // inheritance; it does not check that the abstract members exist.
  vb::RegisterValidator(cls);
  m.attr("__all__") = py::list(py::make_tuple("EmptyPromptValidator"));
}

}  // namespace qo::modules
