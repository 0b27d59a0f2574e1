// quarlo.runtime.prompt.components.builtin.developer: DeveloperPromptComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Gives the module its docstring and leaves the binding itself to the shared BindComponent, told
// by Kind::kDeveloper which component to bind.
void BindRuntimePromptComponentsBuiltinDeveloper(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component DeveloperPromptComponent.";
  builtin::BindComponent(m, builtin::Kind::kDeveloper);
}

}  // namespace qo::modules
