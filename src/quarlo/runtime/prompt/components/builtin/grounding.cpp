// quarlo.runtime.prompt.components.builtin.grounding: GroundingRulesComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Documents the module and calls the shared BindComponent with Kind::kGrounding, the one argument
// that tells this binding from its siblings.
void BindRuntimePromptComponentsBuiltinGrounding(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component GroundingRulesComponent.";
  builtin::BindComponent(m, builtin::Kind::kGrounding);
}

}  // namespace qo::modules
