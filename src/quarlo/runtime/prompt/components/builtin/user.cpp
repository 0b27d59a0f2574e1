// quarlo.runtime.prompt.components.builtin.user: UserPromptComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Sets the module docstring and leaves the rest to the shared BindComponent, given Kind::kUser to
// choose the component.
void BindRuntimePromptComponentsBuiltinUser(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component UserPromptComponent.";
  builtin::BindComponent(m, builtin::Kind::kUser);
}

}  // namespace qo::modules
