// quarlo.runtime.prompt.components.builtin.system: SystemPromptComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Sets the module docstring and has the shared BindComponent bind the built-in component that
// belongs to Kind::kSystem.
void BindRuntimePromptComponentsBuiltinSystem(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component SystemPromptComponent.";
  builtin::BindComponent(m, builtin::Kind::kSystem);
}

}  // namespace qo::modules
