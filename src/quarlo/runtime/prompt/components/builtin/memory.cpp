// quarlo.runtime.prompt.components.builtin.memory: MemoryContextComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Fills in the module docstring, then lets the shared BindComponent bind the built-in component
// that Kind::kMemory stands for.
void BindRuntimePromptComponentsBuiltinMemory(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component MemoryContextComponent.";
  builtin::BindComponent(m, builtin::Kind::kMemory);
}

}  // namespace qo::modules
