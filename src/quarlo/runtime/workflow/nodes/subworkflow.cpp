// quarlo.runtime.workflow.nodes.subworkflow: SubworkflowNode, the executor of "subworkflow" nodes.
// It runs a whole workflow (given inline as a definition dict, or by name from a registry) as one
// node, on the engine that runs the caller, in a fresh child context that carries the caller's
// identities and its nesting depth (extensions["_subworkflow_depth"]); a depth limit stops
// unbounded nesting. The child's outcome becomes this node's output.
//
// Concurrency: event loop thread, GIL held. The child run executes inside the node's own task.
#include <algorithm>
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/engine.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::subworkflow {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;
using qo::py::Steal;
using common::Has;
using common::GetOr;
namespace en = qo::mod::runtime::workflow::engine;
using qo::py::Task;

// Execute reads and writes the depth under this one key, and the module exports it as _DEPTH_KEY,
// so a change here carries over to all three.
constexpr const char* kDepthKey = "_subworkflow_depth";

// The limit is a property of the executor, not of a run: the current depth travels in the
// context's extensions, so concurrent runs do not disturb each other's count.
struct SubState {
  py::object engine, registry;
  long max_depth = 10;
};


// An inline definition wins over a workflow name when both are set. None means nothing was found,
// which Execute turns into a failed output; exceptions from from_dict or the registry pass
// through.
Task<py::object> ResolveDef(py::object self, py::object node) {
  py::object config = qo::py::Attr(node, "config");
  if (Has(config, "definition")) {
    co_return qo::py::Attr(qo::py::Imported(qo::py::ImportName::kWorkflowDefinition),
                           "from_dict")(config[py::str("definition")]);
  }
  py::object workflow = GetOr(config, "workflow", py::none());
  py::object registry = qo::py::State<SubState>(self).registry;
  // A missing or empty name, or a node without a registry, ends here before any lookup is tried.
  if (workflow.is_none() || !qo::py::Truthy(workflow) || registry.is_none()) co_return py::none();
  // Without a configured version the registry is asked with None, which leaves the choice of
  // version to it.
  py::object looking_up = qo::py::Attr(registry, "get")(workflow, GetOr(config, "version", py::none()));
  py::object found = co_await qo::py::Await(std::move(looking_up));
  co_return found;
}

// The child run's "node.failed" errors, in order.
Task<py::object> Capture(py::object errors, py::object chunk) {
  // Every other event type is ignored. Errors that are None or empty are skipped too, so the last
  // entry of the list is always a usable message.
  if (qo::py::Equal(qo::py::Attr(chunk, "event_type"), py::str("node.failed"))) {
    py::object error = qo::py::Attr(chunk, "error");
    if (!error.is_none() && qo::py::Truthy(error)) errors.attr("append")(error);
  }
  co_return py::none();
}

// The order matters: the depth is checked first, then the definition and the input are resolved,
// and only then is the child context built and run. A refusal at an early step therefore starts no
// child run.
Task<py::object> Execute(py::object self, py::object node, py::object context) {
  const SubState& st = qo::py::State<SubState>(self);
  const long max_depth = st.max_depth;
  py::object engine = st.engine;
  py::object parent_ext = qo::py::Attr(context, "extensions");
  // A run that was not started by a subworkflow node normally has no stored depth and counts as
  // depth 0.
  py::object stored = parent_ext.is_none() ? py::object(py::none()) : GetOr(parent_ext, kDepthKey, py::none());
  long depth = 0;
  if (!stored.is_none()) {
    // own number: the depth the parent run stored
    depth = PyLong_AsLong(Steal(PyNumber_Long(stored.ptr())).ptr());
    // The value -1 alone does not prove an error, since it could be the number itself; only a
    // pending Python exception does.
    if (depth == -1 && PyErr_Occurred()) throw py::error_already_set();
  }
  // With a limit of 10, a node in a run at depth 9 still starts a child at depth 10, and a node
  // inside that child is refused. A limit of 0 refuses every subworkflow of a top-level run.
  if (depth >= max_depth) {
    co_return common::Fail(node, "subworkflow depth exceeded (max " + std::to_string(max_depth) + ")");
  }
  py::object definition = co_await ResolveDef(self, node);
  if (definition.is_none()) {
    co_return common::Fail(node, std::string("subworkflow not found (config 'workflow'/'definition')"));
  }
  py::object config = qo::py::Attr(node, "config");
  // An absent "input" becomes an empty dict, so a child that takes no input needs no
  // configuration.
  common::Resolved resolved_input = common::ResolveOrFail(node, GetOr(config, "input", py::dict()), context, "'input'");
  if (resolved_input.failure) co_return resolved_input.failure;
  py::object input = std::move(resolved_input.value);
  std::string suffix = qo::telemetry::NewUuid4();
  suffix.erase(std::remove(suffix.begin(), suffix.end(), '-'), suffix.end());
  contracts::WorkflowContext ctx;
  // Parent id, node name and six random characters: parent "w1" and node "sub" give something like
  // "w1:sub:3fa2b1". The suffix tells repeated runs of the same node apart, and the prefix shows
  // where the child came from.
  ctx.workflow_id = Steal(PyUnicode_FromFormat("%S:%S:%s", qo::py::Attr(context, "workflow_id").ptr(),
                                               qo::py::Attr(node, "name").ptr(), suffix.substr(0, 6).c_str()));
  ctx.workflow_name = qo::py::Attr(definition, "name");
  // An input that resolves to something other than a dict, such as a string, is replaced by an
  // empty dict and the child still runs.
  ctx.input = PyDict_Check(input.ptr()) ? input : py::object(py::dict());
  ctx.user_id = qo::py::Attr(context, "user_id");
  ctx.session_id = qo::py::Attr(context, "session_id");
  ctx.tenant_id = qo::py::Attr(context, "tenant_id");
  // Copied before the depth is written. Writing into the caller's own dict would raise the depth
  // for the caller's other subworkflow nodes, which are siblings and not nested.
  py::dict extensions = qo::py::DictCopy(parent_ext);
  extensions[kDepthKey] = py::int_(depth + 1);
  ctx.extensions = extensions;
  py::object child = qo::py::NewInstance(std::move(ctx));

  py::list errors;
  // The lambda holds its own reference to the same Python list, so what Capture appends during the
  // run is visible in errors afterwards.
  py::object capture = py::cpp_function([errors](py::object chunk) {
    return Capture(errors, std::move(chunk)).ToPython("_capture");
  });
  py::object result;
  // The engine of this module is awaited directly as a C++ coroutine; any other object is called
  // through its Python method execute_workflow. Both get the same child context and the same event
  // callback.
  if (en::IsEngine(engine)) {
    result = co_await en::ExecuteWorkflow(engine, definition, child, py::none(), py::none(), py::none(), capture);
  } else {
    py::object running = qo::py::Attr(engine, "execute_workflow")(definition, child, py::arg("on_event") = capture);
    result = co_await qo::py::Await(std::move(running));
  }
  py::object status = qo::py::Attr(result, "status");
  py::object status_text = contracts::StatusText(status);
  // Only "completed" counts as success; every other status makes this node fail.
  const bool success = qo::py::Equal(status_text, py::str("completed"));
  py::object error = py::none();
  // The reason is taken from the most specific source at hand: the error record of the run, then
  // the last captured node failure, then the bare status, as in "subworkflow status: cancelled".
  if (!success) {
    py::object record = qo::py::Attr(result, "error");
    if (!record.is_none()) {
      error = qo::py::Attr(record, "message");
    } else if (py::len(errors) > 0) {
      error = errors[py::len(errors) - 1];
    } else {
      error = Steal(PyUnicode_FromFormat("subworkflow status: %S", status_text.ptr()));
    }
  }
  py::dict output;
  // Output and status are filled in for a failed child as well, so whatever it produced is not
  // lost.
  output["output"] = qo::py::Attr(result, "output");
  output["status"] = status_text;
  co_return common::Output(node, success, std::move(output), error);
}

// Looks at the configuration alone. A workflow name passes even if the node has no registry or the
// registry does not know it; that comes out in Execute.
bool Validate(py::handle, py::handle node) {
  py::object config = qo::py::Attr(node, "config");
  py::object workflow = GetOr(config, "workflow", py::none());
  if (!workflow.is_none() && qo::py::Truthy(workflow)) return true;
  py::object definition = GetOr(config, "definition", py::none());
  return !definition.is_none() && qo::py::Truthy(definition);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::subworkflow

namespace qo::modules {

void BindRuntimeWorkflowNodesSubworkflow(py::module_& m) {
  namespace sw = qo::mod::runtime::workflow::nodes::subworkflow;
  m.doc() = "The sub-workflow node: a whole workflow run as one node, on the caller's engine, under a depth limit.";
  qo::py::ImportModule("quarlo.runtime.workflow.engine");
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  // Gives Python code the key under which a run's extensions hold the depth.
  m.attr("_DEPTH_KEY") = py::str(sw::kDepthKey);
  py::object cls = qo::py::MakeStateClass<sw::SubState, &sw::SubState::engine, &sw::SubState::registry>(
      m, "SubworkflowNode",
      "Runs \"subworkflow\" nodes: config[\"definition\"] (a definition dict) or config[\"workflow\"] (a name in the "
      "registry, optionally with config[\"version\"]) with config[\"input\"] resolved against the caller, as a child "
      "run on the same engine; output {\"output\", \"status\"}, success when the child completed.",
      py::make_tuple(base));
  // The engine is the only required argument. Without a registry the node can still run inline
  // definitions.
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object engine, py::object registry, py::object max_depth) {
        // A depth past what a count holds limits nothing a run can nest.
        const long long depth = qo::py::ReadCount(max_depth, "max_depth", qo::py::kNoFloor);
        qo::py::InitState(self, sw::SubState{engine, registry, static_cast<long>(depth)});
      },
      py::arg("engine"), py::arg("registry") = py::none(), py::arg("max_depth") = 10);
  qo::py::DefStateProperty(cls, "_engine", &sw::SubState::engine, "The engine that runs the child workflows.");
  qo::py::DefStateProperty(cls, "_registry", &sw::SubState::registry, "Where named workflows are looked up, or None.");
  qo::py::DefStateProperty(cls, "_max_depth", &sw::SubState::max_depth, "The nesting limit.");
  qo::py::DefAsync(cls, "execute", &sw::Execute, "self, node, context",
                   "Runs the child workflow and reports its output and status; fails on the depth limit, a missing "
                   "definition, an unresolved input reference or a child run that does not complete.");
  // Exposed by itself, so a definition can be resolved without starting a child run.
  qo::py::DefAsync(cls, "_resolve_def", &sw::ResolveDef, "self, node",
                   "The child definition: from config[\"definition\"], else from the registry, else None.");
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "SubworkflowNode", "subworkflow", &sw::Validate,
      "True when \"workflow\" or \"definition\" is present and non-empty.");
}

}  // namespace qo::modules
