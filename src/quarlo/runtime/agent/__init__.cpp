// quarlo.runtime.agent: the public surface of the agent area. Loading it loads the agent errors,
// records, conversation store, interfaces, loops, run log and runtime, and publishes their names.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the agent area's public names from seven modules into one package namespace, then
// declares them as its exports. Unlike the parent runtime package, which waits for a lookup, the
// imports here run while the package loads, so a failure in one of those modules fails the package
// import too. They run from errors and records towards the runtime.
void BindRuntimeAgent(py::module_& m) {
  m.doc() = "Agents: records, interfaces, the conversation store, the loops and the agent runtime.";
  qo::py::ImportNames(m, "quarlo.errors.agent",
                      {"AgentCancellationError", "AgentExecutionError", "AgentMaxIterationsError", "AgentTimeoutError"});
  qo::py::ImportNames(m, "quarlo.runtime.agent.contracts",
                      {"AgentChunk", "AgentContext", "AgentDescriptor", "AgentRequest", "AgentResult", "AgentStatus",
                       "AgentType", "AgentUsage", "ToolCallRecord"});
  qo::py::ImportNames(m, "quarlo.runtime.agent.conversation", {"InMemoryConversationManager"});
  qo::py::ImportNames(m, "quarlo.runtime.agent.interfaces",
                      {"AgentEvaluator", "AgentLoop", "AgentPlanner", "AgentReflector", "AgentRuntimeInterface",
                       "ConversationManager", "SwarmCoordinator"});
  qo::py::ImportNames(m, "quarlo.runtime.agent.loops", {"ChatLoop", "ReActLoop", "ToolCallingLoop"});
  qo::py::ImportNames(m, "quarlo.runtime.agent.observability", {"AgentObservability"});
  qo::py::ImportNames(m, "quarlo.runtime.agent.runtime", {"AgentRuntime"});
  // Comes after the imports, when the names already exist on the module. The list repeats the
  // imported names grouped differently, so a name added to an import above has to be added here as
  // well to become public.
  qo::py::SetExports(m, {"AgentChunk", "AgentContext", "AgentDescriptor", "AgentRequest", "AgentResult",
                         "AgentStatus", "AgentType", "AgentUsage", "ToolCallRecord", "AgentCancellationError",
                         "AgentExecutionError", "AgentMaxIterationsError", "AgentTimeoutError", "AgentEvaluator",
                         "AgentLoop", "AgentPlanner", "AgentReflector", "AgentRuntimeInterface",
                         "ConversationManager", "SwarmCoordinator", "InMemoryConversationManager", "ChatLoop",
                         "ReActLoop", "ToolCallingLoop", "AgentRuntime", "AgentObservability"});
}

}  // namespace qo::modules
