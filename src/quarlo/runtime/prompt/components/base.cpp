// quarlo.runtime.prompt.components.base: the prompt component contract and the shared token
// estimate.
#include "bridge/abc.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::modules {

// Defines the abstract class for prompt components and the length-based token estimate. A subclass
// has to supply name, priority and render; the other members come with working defaults. The class
// is opened by MakeAbstractClass, filled member by member and closed by FinishAbstractClass, so a
// new member belongs between those two calls.
void BindRuntimePromptComponentsBase(py::module_& m) {
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt component contract (PromptComponent) and estimate_token_count.";
  // Ten characters give 10 / 4 = 2; three give 0, which is raised to 1, as is an empty text.
  qo::py::DefFunction(
      m, "estimate_token_count", [](py::handle text) { return py::object(py::int_(text_forms::EstimateTokens(text))); },
      "text: str",
      "The token estimate of a text: its length in characters divided by 4, remainder dropped, never below 1.");

  py::object cls = qo::py::MakeAbstractClass(
      m, "PromptComponent",
      "One kind of prompt material: renders a PromptSegment (or None) for a prompt context. Subclasses give "
      "`name`, `priority` and `render`; `required` defaults to True and `capability_filter` to None.");
  qo::py::AbstractProperty(cls, "name", "The component's identifier: its registry key and source-map key.");
  qo::py::AbstractProperty(cls, "priority", "The placement key: lower comes first.");
  qo::py::DefPlainProperty(cls, "required", [](py::handle) { return py::object(py::bool_(true)); },
                       "Whether a failure of render fails the whole composition (default True).");
  qo::py::DefPlainProperty(cls, "capability_filter", [](py::handle) { return py::object(py::none()); },
                       "The capabilities the component is offered for; None (the default) means every one.");
  qo::py::AbstractMethod(cls, "render", "self, context: Any",
                          "The component's PromptSegment for `context`, or None when it has nothing to contribute.");
  // Takes the context because the estimate depends on what render gives for it. Rendering nothing
  // counts 0, unlike an empty text, which the plain estimate counts as 1.
  qo::py::DefFunction(
      cls, "estimate_tokens",
      &text_forms::EstimateRenderedTokens,
      "self, context: Any", "estimate_token_count of what render would contribute; 0 when it renders nothing.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("PromptComponent", "estimate_token_count"));
}

}  // namespace qo::modules
