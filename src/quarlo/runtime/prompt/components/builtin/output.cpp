// quarlo.runtime.prompt.components.builtin.output: OutputInstructionComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Describes the module in its docstring and has the shared BindComponent add the built-in
// component chosen by Kind::kOutput.
void BindRuntimePromptComponentsBuiltinOutput(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component OutputInstructionComponent.";
  builtin::BindComponent(m, builtin::Kind::kOutput);
}

}  // namespace qo::modules
