// quarlo.runtime.prompt.components.builtin.runtime_ctx: RuntimeContextComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Sets the module docstring and calls the shared BindComponent, where Kind::kRuntime is the value
// that selects the component.
void BindRuntimePromptComponentsBuiltinRuntimeCtx(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component RuntimeContextComponent.";
  builtin::BindComponent(m, builtin::Kind::kRuntime);
}

}  // namespace qo::modules
