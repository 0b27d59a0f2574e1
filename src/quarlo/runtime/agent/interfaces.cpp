// quarlo.runtime.agent.interfaces: the seven abstract interfaces of the agent layer. They hold no
// state; every member is abstract, and called through super() it does nothing and returns None.
#include "bridge/abc.hpp"
#include "quarlo/runtime/agent/values.hpp"

namespace qo::mod::runtime::agent::interfaces {
namespace py = pybind11;

// Forwards to AbstractMethod for members whose call is not awaited: stream, get and all. A stream
// method belongs here although its chunks arrive asynchronously, because the caller iterates over
// what the call returns instead of awaiting the call itself.
inline void AbstractPlain(py::handle cls, const char* name, const char* params, const char* doc) {
  qo::py::AbstractMethod(cls, name, params, doc);
}

}  // namespace qo::mod::runtime::agent::interfaces

namespace qo::modules {

// Builds each interface in three steps: MakeAbstractClass creates the class in the module, the
// Abstract... helpers add its members, and FinishAbstractClass closes it. A new member has to go
// between the first and the last step of its class. The parameter lists are plain text, so nothing
// in C++ ties them to the signatures of the classes that implement them.
void BindRuntimeAgentInterfaces(py::module_& m) {
  namespace interfaces = qo::mod::runtime::agent::interfaces;
  using qo::py::AbstractAsyncMethod;
  using qo::py::AbstractProperty;
  m.doc() = "The abstract interfaces of the agent layer: runtime, loop, conversation store, planner, evaluator, "
            "reflector and swarm coordinator.";

  py::object rt = qo::py::MakeAbstractClass(m, "AgentRuntimeInterface",
                                            "A runtime that runs agent requests and lists the loops it can run.");
  AbstractAsyncMethod(rt, "execute", "self, request: AgentRequest", "Runs the request; returns an AgentResult.");
  interfaces::AbstractPlain(rt, "stream", "self, request: AgentRequest",
                            "Streams the request: returns an asynchronous stream of AgentChunk (not awaited).");
  interfaces::AbstractPlain(rt, "get", "self, name: str", "The loop held under `name`, or None.");
  // The parameter is called type, but by its doc it is compared with a loop's name; None leaves
  // the list unfiltered.
  interfaces::AbstractPlain(rt, "all", "self, type: str | None = None",
                            "The loops, or those whose name equals `type`.");
  AbstractAsyncMethod(rt, "health_check", "self", "True when the runtime is healthy.");
  qo::py::FinishAbstractClass(rt);

  // ToolCallingLoop attaches itself to the agent loop interface through register and does not
  // inherit from it. Python's register does not check members, so a change of signature here has
  // to be carried over to that class by hand.
  py::object loop = qo::py::MakeAbstractClass(m, "AgentLoop", "One strategy for running an agent request.");
  AbstractProperty(loop, "name", "The loop's fixed name (ToolCallingLoop's is \"tool\").");
  AbstractAsyncMethod(loop, "execute", "self, request: AgentRequest, context: AgentContext",
                      "Runs the request in the context; returns an AgentResult.");
  interfaces::AbstractPlain(loop, "stream", "self, request: AgentRequest, context: AgentContext",
                            "Streams the run: returns an asynchronous stream of AgentChunk (not awaited).");
  qo::py::FinishAbstractClass(loop);

  py::object conv = qo::py::MakeAbstractClass(m, "ConversationManager",
                                              "The message history of conversations, keyed by conversation id.");
  // The default of 50 is written again in InMemoryConversationManager's own signature, so the two
  // texts must change together. That store also gives meaning to limits below one: with three
  // stored messages, 2 returns the last two, 0 returns all three, and -1 skips the first.
  AbstractAsyncMethod(conv, "get_history", "self, conversation_id: str, limit: int = 50",
                      "The newest `limit` messages of the conversation, oldest first.");
  AbstractAsyncMethod(conv, "add_message", "self, conversation_id: str, message: dict[str, Any]",
                      "Appends a message to the conversation.");
  // An unknown id is no error in the in-memory store, so callers can reset without asking first
  // whether the conversation exists.
  AbstractAsyncMethod(conv, "reset", "self, conversation_id: str", "Drops the conversation's history.");
  qo::py::FinishAbstractClass(conv);

  py::object planner = qo::py::MakeAbstractClass(m, "AgentPlanner", "A step that plans a task.");
  AbstractProperty(planner, "name", "The planner's name.");
  AbstractAsyncMethod(planner, "plan", "self, task: str, context: AgentContext", "A plan for the task, as a dictionary.");
  qo::py::FinishAbstractClass(planner);

  py::object evaluator = qo::py::MakeAbstractClass(m, "AgentEvaluator", "A step that judges an agent result.");
  AbstractProperty(evaluator, "name", "The evaluator's name.");
  AbstractAsyncMethod(evaluator, "evaluate", "self, result: AgentResult, context: AgentContext",
                      "A judgement of the result, as a dictionary.");
  qo::py::FinishAbstractClass(evaluator);

  py::object reflector = qo::py::MakeAbstractClass(m, "AgentReflector", "A step that reflects on a history.");
  AbstractProperty(reflector, "name", "The reflector's name.");
  AbstractAsyncMethod(reflector, "reflect", "self, history: list[dict[str, Any]], context: AgentContext",
                      "A reflection on the history, as a dictionary.");
  qo::py::FinishAbstractClass(reflector);

  py::object coordinator = qo::py::MakeAbstractClass(
      m, "SwarmCoordinator", "Hands one task to several named agents and answers with one agent result.");
  AbstractProperty(coordinator, "name", "The coordinator's fixed name (SwarmCoordinatorImpl's is \"swarm\").");
  AbstractAsyncMethod(coordinator, "coordinate", "self, agents: list[str], task: str, context: AgentContext",
                      "Runs the task with the named agents; returns an AgentResult.");
  qo::py::FinishAbstractClass(coordinator);

  // The names are listed by hand, so an interface added above must be added here too, or a star
  // import will leave it out.
  m.attr("__all__") = py::list(py::make_tuple("AgentRuntimeInterface", "AgentLoop", "ConversationManager",
                                              "AgentPlanner", "AgentEvaluator", "AgentReflector", "SwarmCoordinator"));
}

}  // namespace qo::modules
