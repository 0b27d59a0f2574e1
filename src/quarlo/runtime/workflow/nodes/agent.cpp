// quarlo.runtime.workflow.nodes.agent: AgentNode, the executor of "agent" nodes. It resolves the
// node's "input" against the run, hands it in its text form to the agent runtime as one
// AgentRequest (loop "agent", default "chat"; "max_iterations", default 10) and turns the
// AgentResult into the node's output: success exactly when the agent completed.
//
// Concurrency: event loop thread, GIL held; one executor serves every agent node and keeps no
// per-call state.
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/runtime/agent/contracts.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::agent {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace ac = qo::mod::runtime::agent::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using common::GetOr;
using qo::py::Task;

// Written by `__init__` and read by Execute. `agents` holds None, not a null handle, when no
// runtime was given, and Execute tests for exactly that.
struct AgentState {
  py::object agents;
};

// Configuration faults come back as failed outputs, while an exception from the agent runtime is
// not caught here: it leaves the coroutine, and the engine's steps turn it into the node's failed
// output. The arguments are taken by value so that the coroutine owns them while it is suspended.
Task<py::object> Execute(py::object self, py::object node, py::object context) {
  py::object agents = qo::py::State<AgentState>(self).agents;
  if (agents.is_none()) co_return common::Fail(node, std::string("no agent runtime configured"));
  py::object config = qo::py::Attr(node, "config");
  // Tests presence only. A None or empty input is turned away by Validate; if Execute is called
  // without it, None would be sent as the text "None".
  if (!Has(config, "input")) co_return common::Fail(node, std::string("missing 'input' in config"));
  // Only a KeyError becomes `failure`; other errors propagate. With the run's input {"q": 5},
  // "$input.q" gives the number 5, which str() below turns into "5".
  common::Resolved resolved_input = common::ResolveOrFail(node, config[py::str("input")], context);
  if (resolved_input.failure) co_return resolved_input.failure;
  py::object input = std::move(resolved_input.value);
  ac::AgentRequest request;
  // The fallback applies only when the key is absent, so a stored None is passed on. The value is
  // not resolved either: "$var.x" here stays that literal text.
  request.name = GetOr(config, "agent", py::str("chat"));
  request.input = Steal(PyObject_Str(input.ptr()));
  request.conversation_id = py::none();
  request.user_id = py::none();
  request.session_id = py::none();
  request.max_iterations = GetOr(config, "max_iterations", py::int_(10));
  // Fixed for every request. The node's own timeout is not copied in; the engine applies it around
  // this whole coroutine.
  request.timeout = py::float_(120.0);
  request.stream = py::bool_(false);
  request.metadata = py::none();
  py::object running = qo::py::Attr(agents, "execute")(qo::py::NewInstance(std::move(request)));
  py::object result = co_await qo::py::Await(std::move(running));
  py::object status = qo::py::Attr(result, "status");
  // Any other status fails the node, and under a retry policy a failed output makes the engine run
  // the agent again from the start. The output dict is filled in both cases, so a failed node
  // still shows its answer and iterations.
  const bool success = qo::py::Equal(status, ac::Status(ac::AgentStatus::kCompleted));
  py::object status_text = contracts::StatusText(status);
  py::dict output;
  output["output"] = qo::py::Attr(result, "output");
  output["status"] = status_text;
  output["iterations"] = qo::py::Attr(result, "iterations");
  py::object error =
      success ? py::object(py::none()) : Steal(PyUnicode_FromFormat("agent status: %S", status_text.ptr()));
  co_return common::Output(node, success, std::move(output), std::move(error));
}

// Judges the raw value before resolution: "$input.q" passes even if the run has no "q", and
// Execute then reports the unresolved reference. Absent, None, "" and 0 are all refused.
bool Validate(py::handle, py::handle node) {
  py::object input = GetOr(qo::py::Attr(node, "config"), "input", py::none());
  return !input.is_none() && qo::py::Truthy(input);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::agent

namespace qo::modules {

void BindRuntimeWorkflowNodesAgent(py::module_& m) {
  namespace ag = qo::mod::runtime::workflow::nodes::agent;
  m.doc() = "The agent node: one agent run through the agent runtime as a workflow step.";
  qo::py::ImportModule("quarlo.runtime.agent.contracts");
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<ag::AgentState, &ag::AgentState::agents>(
      m, "AgentNode",
      "Runs \"agent\" nodes: config[\"input\"] resolved against the run and sent as text to the agent runtime "
      "(loop config[\"agent\"], default \"chat\"; config[\"max_iterations\"], default 10); output {\"output\", "
      "\"status\", \"iterations\"}, success when the agent completed.",
      py::make_tuple(base));
  // Constructing without a runtime succeeds; the lack shows only when a node is executed, as a
  // failed output.
  qo::py::DefMethod(
      cls, "__init__", [](py::object self, py::object agents) { qo::py::InitState(self, ag::AgentState{agents}); },
      py::arg("agents") = py::none());
  qo::py::DefStateProperty(cls, "_agents", &ag::AgentState::agents, "The agent runtime, or None.");
  qo::py::DefAsync(cls, "execute", &ag::Execute, "self, node, context",
                   "Runs the agent and reports its answer, status and iterations.");
  qo::py::DefCopies(m, cls, {{"agents", "_agents"}});
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "AgentNode", "agent", &ag::Validate,
      "True when config[\"input\"] is present and not empty.");
}

}  // namespace qo::modules
