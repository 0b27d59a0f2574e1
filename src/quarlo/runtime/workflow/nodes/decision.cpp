// quarlo.runtime.workflow.nodes.decision: DecisionNode, the executor of "decision" nodes. It tests
// the node's configured condition with the edges' `matches` over everything the run knows (its
// channels, then its scope, then every node output, later sources winning) and reports the outcome
// as `decision`; the node's outgoing edges do the branching.
//
// Concurrency: event loop thread, GIL held; stateless, never suspends.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/edges.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::decision {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;

// Lays `source` over `target`, so a key in both ends with the source's value. None adds nothing, a
// dict or dict subclass is merged directly, and anything else goes through `dict.update`, which
// also takes other mappings.
void Update(py::dict& target, py::handle source) {
  if (source.is_none()) return;
  if (PyDict_Check(source.ptr())) {
    if (PyDict_Update(target.ptr(), source.ptr()) < 0) throw py::error_already_set();
    return;
  }
  target.attr("update")(source);
}

py::object Execute(py::handle, py::handle node, py::handle context) {
  py::object config = qo::py::Attr(node, "config");
  py::object key = py::str("condition");
  // The C call answers 1, 0 or -1, and -1 means a Python error is already set, so it has to be
  // raised before the result is read as absence. Only presence counts here: a condition of None
  // goes on to the match.
  int has = PySequence_Contains(config.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return common::Fail(node, std::string("missing 'condition' in config"));
  py::object condition = config[key];
  // The channels are copied because the merges below write into `values`; without the copy they
  // would change the run's own channels. With x = 1 in the channels, 2 in the scope and 3 in a
  // node's output, the condition sees x = 3.
  py::dict values = qo::py::DictCopy(qo::py::Attr(context, "channels"));
  Update(values, common::Scope(context));
  py::object outputs = qo::py::Attr(context, "node_outputs");
  // Among the node outputs, the one iterated last wins a shared key.
  for (py::handle out : qo::py::Attr(outputs, "values")()) Update(values, qo::py::Attr(out, "output"));
  const bool decision = qo::mod::runtime::workflow::edges::MatchesIn(condition, values);
  // A condition that does not match is still a successful run of the node: success stays True and
  // only `decision` is False.
  py::dict output;
  output["decision"] = py::bool_(decision);
  output["condition"] = condition;
  return common::Output(node, true, std::move(output), py::none());
}

// Stricter than Execute, which asks only that the key exists: None and an empty condition such as
// {} or "" are refused here.
bool Validate(py::handle, py::handle node) {
  py::object config = qo::py::Attr(node, "config");
  py::object condition = qo::py::Attr(config, "get")("condition");
  return !condition.is_none() && qo::py::Truthy(condition);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::decision

namespace qo::modules {

void BindRuntimeWorkflowNodesDecision(py::module_& m) {
  namespace decision = qo::mod::runtime::workflow::nodes::decision;
  m.doc() = "The decision node: a condition over the run's channels, scope and node outputs, reported as `decision`.";
  qo::py::ImportModule("quarlo.runtime.workflow.edges");
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakePlainClass(
      m, "DecisionNode", py::make_tuple(base), py::dict(),
      "Runs \"decision\" nodes: config[\"condition\"] tested with `matches` over the channels, then the run's "
      "scope, then every node output (later ones win); the output holds `decision` and the condition.");
  qo::py::DefAsyncImmediate(cls, "execute", qo::py::MakeFast("execute", &decision::Execute), "self, node, context",
                            "A successful NodeOutput with {\"decision\": bool, \"condition\": the condition}; a failed "
                            "one when the config has no \"condition\".");
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "DecisionNode", "decision", &decision::Validate,
      "True when config[\"condition\"] is present and true.");
}

}  // namespace qo::modules
