// quarlo.runtime.workflow.nodes.tool: ToolNode, the executor of "tool" nodes. It resolves the
// node's "arguments" against the run, hands one ToolCall (a fresh id, the configured "tool") to the
// tool runtime together with a caller record carrying the permissions granted to the call, and turns
// the ToolRuntimeResult into the node's output. Refusals the tool runtime raises before the tool
// runs (unknown tool, permission denied, invalid arguments) propagate unchanged.
//
// Permissions: a node grants exactly what its "permissions" entry lists. Without one the call
// carries no permission, so only tools that require none run: a definition (which may come from
// outside data through from_dict) never holds every permission ("*") unless it says so.
//
// Concurrency: event loop thread, GIL held; one executor serves every tool node.
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/core/types.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::tool {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using common::GetOr;
using qo::py::Task;

struct ToolState {
  py::object tools;
};

// The caller record handed to the tool runtime: the permissions granted to the call.
struct ToolCaller {
  py::object user_permissions;
};

Task<py::object> Execute(py::object self, py::object node, py::object context) {
  py::object tools = qo::py::State<ToolState>(self).tools;
  if (tools.is_none()) co_return common::Fail(node, std::string("no tool runtime configured"));
  py::object config = qo::py::Attr(node, "config");
  if (!Has(config, "tool")) co_return common::Fail(node, std::string("missing 'tool' in config"));
  common::Resolved resolved_arguments = common::ResolveOrFail(node, GetOr(config, "arguments", py::dict()), context);
  if (resolved_arguments.failure) co_return resolved_arguments.failure;
  py::object arguments = std::move(resolved_arguments.value);
  qo::mod::core::ToolCall call;
  call.id = qo::py::FromUtf8(qo::telemetry::NewUuid4());
  call.name = config[py::str("tool")];
  call.arguments = arguments;
  ToolCaller caller{GetOr(config, "permissions", py::list())};
  py::object running =
      qo::py::Attr(tools, "execute")(qo::py::NewInstance(std::move(call)), qo::py::NewInstance(std::move(caller)));
  py::object result = co_await qo::py::Await(std::move(running));
  const bool success = qo::py::Truthy(qo::py::Attr(result, "success"));
  py::dict output;
  output["output"] = qo::py::Attr(result, "output");
  output["tool"] = qo::py::Attr(result, "tool_name");
  output["latency_ms"] = qo::py::Attr(result, "latency_ms");
  py::object error = success ? py::object(py::none()) : qo::py::Attr(result, "error_message");
  co_return common::Output(node, success, std::move(output), std::move(error));
}

bool Validate(py::handle, py::handle node) {
  py::object name = GetOr(qo::py::Attr(node, "config"), "tool", py::none());
  return !name.is_none() && qo::py::Truthy(name);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::tool

namespace qo::modules {

void BindRuntimeWorkflowNodesTool(py::module_& m) {
  namespace tl = qo::mod::runtime::workflow::nodes::tool;
  m.doc() = "The tool node: one tool run through the tool runtime as a workflow step.";
  qo::py::ImportModule("quarlo.core.types");
  qo::py::Record<tl::ToolCaller>(m, "_ToolCaller", "The caller of a tool node's call: the permissions it grants.")
      .field("user_permissions", &tl::ToolCaller::user_permissions);
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakeStateClass<tl::ToolState, &tl::ToolState::tools>(
      m, "ToolNode",
      "Runs \"tool\" nodes: config[\"tool\"] with config[\"arguments\"] resolved against the run, through the tool "
      "runtime, granting the permissions listed in config[\"permissions\"] (none when absent); output {\"output\", "
      "\"tool\", \"latency_ms\"}, success as the tool runtime reports it.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__", [](py::object self, py::object tools) { qo::py::InitState(self, tl::ToolState{tools}); },
      py::arg("tools") = py::none());
  qo::py::DefStateProperty(cls, "_tools", &tl::ToolState::tools, "The tool runtime, or None.");
  qo::py::DefAsync(cls, "execute", &tl::Execute, "self, node, context",
                   "Runs the tool and reports its output, name and latency; the tool runtime's refusals propagate.");
  qo::py::DefCopies(m, cls, {{"tools", "_tools"}});
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "ToolNode", "tool", &tl::Validate,
      "True when config[\"tool\"] is present and not empty.");
}

}  // namespace qo::modules
