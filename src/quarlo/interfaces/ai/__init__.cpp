// The package `quarlo.interfaces.ai`: the interfaces of AI services, one module per service; it
// loads all nine and publishes the modules, not their classes.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindInterfacesAi(py::module_& m) {
  m.doc() = "Interfaces of AI services, one module per service: agent, embedding, knowledge, llm_provider, mcp, "
            "memory, rag, tool, workflow.";
  py::list all;
  for (const char* name : {"agent", "embedding", "knowledge", "llm_provider", "mcp", "memory", "rag", "tool",
                           "workflow"}) {
    m.attr(name) = qo::py::LoadModule((std::string("quarlo.interfaces.ai.") + name).c_str());
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
