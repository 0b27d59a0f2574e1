// quarlo.interfaces.ai.llm_provider: publishes `LLMProvider`, the chat-model provider interface of `quarlo.providers.base`, as it is.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindInterfacesAiLlmProvider(py::module_& m) {
  m.doc() = "`LLMProvider`, the chat-model provider interface of `quarlo.providers.base`.";
  qo::py::ImportNames(m, "quarlo.providers.base", {"LLMProvider"});
  qo::py::SetExports(m, {"LLMProvider"});
}

}  // namespace qo::modules
