// quarlo.runtime.agent: the public surface of the agent area. Loading it loads the agent errors,
// records, conversation store, interfaces, loops, run log and runtime, and publishes their names.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeAgent(py::module_& m) {
  m.doc() = "Agents: records, interfaces, the conversation store, the loops and the agent runtime.";
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  const Source sources[] = {
      {"quarlo.errors.agent",
       {"AgentCancellationError", "AgentExecutionError", "AgentMaxIterationsError", "AgentTimeoutError"}},
      {"quarlo.runtime.agent.contracts",
       {"AgentChunk", "AgentContext", "AgentDescriptor", "AgentRequest", "AgentResult", "AgentStatus", "AgentType",
        "AgentUsage", "ToolCallRecord"}},
      {"quarlo.runtime.agent.conversation", {"InMemoryConversationManager"}},
      {"quarlo.runtime.agent.interfaces",
       {"AgentEvaluator", "AgentLoop", "AgentPlanner", "AgentReflector", "AgentRuntimeInterface",
        "ConversationManager", "SwarmCoordinator"}},
      {"quarlo.runtime.agent.loops", {"ChatLoop", "ReActLoop", "ToolCallingLoop"}},
      {"quarlo.runtime.agent.observability", {"AgentObservability"}},
      {"quarlo.runtime.agent.runtime", {"AgentRuntime"}},
  };
  for (const Source& s : sources) {
    if (qo::py::FindModule(s.module) == nullptr) continue;
    py::module_ mod = py::module_::import(s.module);
    for (const char* name : s.names) {
      if (py::hasattr(mod, name)) m.attr(name) = mod.attr(name);
    }
  }
  const char* order[] = {"AgentChunk", "AgentContext", "AgentDescriptor", "AgentRequest", "AgentResult",
                         "AgentStatus", "AgentType", "AgentUsage", "ToolCallRecord", "AgentCancellationError",
                         "AgentExecutionError", "AgentMaxIterationsError", "AgentTimeoutError", "AgentEvaluator",
                         "AgentLoop", "AgentPlanner", "AgentReflector", "AgentRuntimeInterface",
                         "ConversationManager", "SwarmCoordinator", "InMemoryConversationManager", "ChatLoop",
                         "ReActLoop", "ToolCallingLoop", "AgentRuntime", "AgentObservability"};
  py::list all;
  for (const char* name : order) {
    if (py::hasattr(m, name)) all.append(py::str(name));
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
