// quarlo.runtime.prompt.transformers.base: the prompt transformer contract.
#include "bridge/abc.hpp"
#include "quarlo/runtime/prompt/transformers/contract.hpp"

namespace qo::mod::runtime::prompt::transformers {

// Decides from attributes alone whether a transformer runs for this context. None and an empty
// collection both mean no limit; otherwise the context's capability must be a member. With
// ("chat", "code"), a context holding "chat" gives true and one holding "voice" gives false.
bool ShouldApply(py::handle self, py::handle context) {
  static PyObject* caps_name = qo::py::Name("applicable_capabilities");
  static PyObject* capability = qo::py::Name("capability");
  py::object caps = qo::py::Attr(self, caps_name);
  if (caps.is_none() || !qo::py::Truthy(caps)) return true;
  // A context without the attribute is tested as None, which a tuple of names does not hold, so a
  // limited transformer stays out.
  py::object cap = qo::py::AttrOr(context, capability, py::none());
  int has = PySequence_Contains(caps.ptr(), cap.ptr());
  if (has < 0) throw py::error_already_set();
  return has == 1;
}

}  // namespace qo::mod::runtime::prompt::transformers

namespace qo::modules {

void BindRuntimePromptTransformersBase(py::module_& m) {
  namespace tr = qo::mod::runtime::prompt::transformers;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt transformer contract.";
  py::object cls = qo::py::MakeAbstractClass(m, "PromptTransformer",
                                             "Rewrites the whole prompt text; runs in ascending priority.");
  qo::py::AbstractProperty(cls, "name", "The transformer's identity: its registry key and applied-list word.");
  qo::py::AbstractProperty(cls, "priority", "The ordering key: lower runs earlier.");
  // Concrete, unlike name and priority, so a subclass that leaves it out is unlimited.
  qo::py::DefPlainProperty(cls, "applicable_capabilities", [](py::handle) { return py::object(py::none()); },
                       "The capabilities the transformer is limited to; None (the default) means every one.");
  qo::py::AbstractMethod(cls, "transform", "self, prompt: str, context: Any", "Returns the rewritten prompt.");
  // A concrete default: ShouldApply reads applicable_capabilities through self, so a subclass that
  // overrides only the property changes the outcome.
  qo::py::DefFunction(
      cls, "should_apply", [](py::handle self, py::handle context) { return py::object(py::bool_(tr::ShouldApply(self, context))); },
      "self, context: Any",
      "True when applicable_capabilities is None or empty, or holds the context's `capability`.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("PromptTransformer"));
}

}  // namespace qo::modules
