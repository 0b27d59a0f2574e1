// quarlo.runtime.prompt.components.builtin.conversation: ConversationContextComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Sets the module docstring, then hands the module to the shared BindComponent, where
// Kind::kConversation selects which built-in component gets bound.
void BindRuntimePromptComponentsBuiltinConversation(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component ConversationContextComponent.";
  builtin::BindComponent(m, builtin::Kind::kConversation);
}

}  // namespace qo::modules
