// quarlo.runtime.prompt.components.builtin.safety: SafetyInstructionComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Gives the module its docstring and passes it to the shared BindComponent, with Kind::kSafety as
// the selector of the component.
void BindRuntimePromptComponentsBuiltinSafety(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component SafetyInstructionComponent.";
  builtin::BindComponent(m, builtin::Kind::kSafety);
}

}  // namespace qo::modules
