// quarlo.runtime.prompt.components.builtin.structured: StructuredOutputComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Documents the module, then relies on the shared BindComponent to bind the built-in component
// selected by Kind::kStructured.
void BindRuntimePromptComponentsBuiltinStructured(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component StructuredOutputComponent.";
  builtin::BindComponent(m, builtin::Kind::kStructured);
}

}  // namespace qo::modules
