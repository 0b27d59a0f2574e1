// quarlo.runtime.prompt.components.builtin.knowledge: KnowledgeContextComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Sets the module docstring and delegates to the shared BindComponent, with Kind::kKnowledge
// naming the built-in component that the module offers.
void BindRuntimePromptComponentsBuiltinKnowledge(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component KnowledgeContextComponent.";
  builtin::BindComponent(m, builtin::Kind::kKnowledge);
}

}  // namespace qo::modules
