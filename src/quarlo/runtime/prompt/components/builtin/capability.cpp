// quarlo.runtime.prompt.components.builtin.capability: CapabilityInstructionComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Makes this module the home of the capability component; the shared `BindComponent` does the
// work, and the kind passed selects the class.
void BindRuntimePromptComponentsBuiltinCapability(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component CapabilityInstructionComponent.";
  builtin::BindComponent(m, builtin::Kind::kCapability);
}

}  // namespace qo::modules
