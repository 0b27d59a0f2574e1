// quarlo.runtime.workflow.nodes.human_approval: HumanApprovalNode, the executor of "human_approval"
// nodes: a gate a person opens. It looks the approval up in the run's scope (input with variables
// laid over) under the configured key: absent, the node waits (the run parks as WAITING until a
// resume brings the approval); present and true, it passes; present and false, it fails.
//
// Concurrency: event loop thread, GIL held; stateless, never suspends.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/nodes/common.hpp"

namespace qo::mod::runtime::workflow::nodes::human_approval {
namespace py = pybind11;

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
namespace common = qo::mod::runtime::workflow::nodes::common;

py::object Output(py::handle node, bool success, bool waiting, py::dict output, py::object error) {
  return common::Output(node, success, std::move(output), std::move(error), waiting);
}

py::object Execute(py::handle, py::handle node, py::handle context) {
  py::object config = qo::py::Attr(node, "config");
  py::object key = qo::py::Attr(config, "get")("approval_key", "approved");
  py::dict values = common::Scope(context);
  PyObject* found = PyDict_GetItemWithError(values.ptr(), key.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) {
      // An unhashable key names nothing in the scope: the approval is still to come.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
    }
    py::dict output;
    output["approved"] = py::none();
    output["status"] = py::str("pending");
    return Output(node, false, true, output,
                  qo::py::Steal(PyUnicode_FromFormat("approval '%S' not provided", key.ptr())));
  }
  if (qo::py::Truthy(found)) {
    py::dict output;
    output["approved"] = py::bool_(true);
    return Output(node, true, false, output, py::none());
  }
  py::dict output;
  output["approved"] = py::bool_(false);
  return Output(node, false, false, output,
                qo::py::Steal(PyUnicode_FromFormat("approval '%S' was rejected", key.ptr())));
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::nodes::human_approval

namespace qo::modules {

void BindRuntimeWorkflowNodesHumanApproval(py::module_& m) {
  namespace human_approval = qo::mod::runtime::workflow::nodes::human_approval;
  m.doc() = "The human-approval node: a gate that waits for an approval in the run's scope.";
  py::object base = qo::mod::runtime::workflow::nodes::common::NodeInterface();
  py::object cls = qo::py::MakePlainClass(
      m, "HumanApprovalNode", py::make_tuple(base), py::dict(),
      "Runs \"human_approval\" nodes: the value under config[\"approval_key\"] (default \"approved\") in the run's "
      "scope approves (true), rejects (false or None) or, when absent, makes the node wait for a resume.");
  qo::py::DefAsyncImmediate(cls, "execute", qo::py::MakeFast("execute", &human_approval::Execute), "self, node, context",
                            "Approved: success with {\"approved\": True}; rejected: a failure with {\"approved\": "
                            "False}; no approval yet: a waiting output with {\"approved\": None, \"status\": "
                            "\"pending\"}.");
  qo::mod::runtime::workflow::nodes::common::FinishNodeClass(
      m, cls, "HumanApprovalNode", "human_approval", [](py::handle, py::handle) { return true; },
      "True: every configuration is accepted.");
}

}  // namespace qo::modules
