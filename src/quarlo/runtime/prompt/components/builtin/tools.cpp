// quarlo.runtime.prompt.components.builtin.tools: ToolContextComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Writes the module docstring and forwards the module to the shared BindComponent, which binds the
// component for Kind::kTools.
void BindRuntimePromptComponentsBuiltinTools(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component ToolContextComponent.";
  builtin::BindComponent(m, builtin::Kind::kTools);
}

}  // namespace qo::modules
