// quarlo.runtime.prompt.transformers.builtin.normalize: NormalizeTransformer.
#include "bridge/names.hpp"
#include "lib/prompt/text.hpp"
#include "quarlo/runtime/prompt/transformers/contract.hpp"

namespace qo::mod::runtime::prompt::transformers::normalize {
// Holds no state: the name, the priority and the rewriting are the same for every instance, so
// they live in the binding below.
struct NormalizeTransformer {};
}  // namespace qo::mod::runtime::prompt::transformers::normalize

namespace qo::modules {

void BindRuntimePromptTransformersBuiltinNormalize(py::module_& m) {
  namespace tn = qo::mod::runtime::prompt::transformers::normalize;
  namespace tr = qo::mod::runtime::prompt::transformers;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The normalize transformer.";
  py::class_<tn::NormalizeTransformer> cls(
      m, "NormalizeTransformer",
      "Collapses runs of blank lines and of spaces and trims white space from both ends of the prompt.");
  cls.def(py::init([] { return tn::NormalizeTransformer(); }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  // Built once and captured by value, so the getters hand out the same two objects on each read.
  py::object name = py::str("normalize");
  py::object priority = py::int_(60);
  qo::py::DefPlainProperty(cls, "name", [name](py::handle) { return name; }, "\"normalize\".");
  qo::py::DefPlainProperty(cls, "priority", [priority](py::handle) { return priority; }, "60.");
  qo::py::DefPlainProperty(cls, "applicable_capabilities", [](py::handle) { return py::object(py::none()); },
                       "None: applies to every capability.");
  // ShouldApply finds None in applicable_capabilities and returns before it looks at the context,
  // unless a Python subclass overrides the property.
  qo::py::DefFunction(
      cls, "should_apply", [](py::handle self, py::handle context) { return py::object(py::bool_(tr::ShouldApply(self, context))); },
      "self, context: Any", "The contract's rule (always true here).");
  qo::py::DefFunction(
      cls, "transform",
      [](py::handle, py::handle prompt, py::handle) {
        // Checked first, so a wrong type is reported by name before the text is converted. A str
        // subclass passes.
        if (!PyUnicode_Check(prompt.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "prompt must be str, not " + qo::py::TypeName(prompt));
        }
        // For example, "a", four line feeds, then "b   c" and a trailing space become "a", two
        // line feeds and "b c".
        return py::object(qo::py::FromUtf8(qo::prompt::NormalizeWhitespace(qo::py::Utf8(prompt))));
      },
      "self, prompt: str, context: Any",
      "Three or more line feeds become two, runs of spaces one space, then both ends are trimmed.");
  // Virtual registration makes isinstance and issubclass succeed without checking the abstract
  // members, so a member added to the contract has to be defined by hand above.
  qo::py::Imported(qo::py::ImportName::kPromptTransformer).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("NormalizeTransformer"));
}

}  // namespace qo::modules
