// quarlo.runtime.workflow.errors: the workflow exceptions. WorkflowError is the family's base
// (built as QuarloError is); the five concrete kinds build their message, fixed code and details
// from their own arguments.
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::workflow::errors {
namespace py = pybind11;

// The pieces joined into one str, each a str or str() of it: texts go in as they are, lone
// surrogates included.
py::str Join(std::initializer_list<py::object> pieces) {
  py::list parts;
  for (const py::object& p : pieces) parts.append(PyUnicode_Check(p.ptr()) ? p : py::str(p));
  return qo::py::Steal<py::str>(PyUnicode_Join(qo::py::Name(""), parts.ptr()));
}

// The text of a time-out in milliseconds: the shortest round-trip form of the number as a float,
// whole values with one decimal place (250.0); str() of anything that is not a real number.
py::object MillisText(py::handle timeout_ms) {
  if (PyFloat_Check(timeout_ms.ptr()) || (PyLong_Check(timeout_ms.ptr()) && !PyBool_Check(timeout_ms.ptr()))) {
    // own number: a time-out shown in a message, checked a real number above
    double v = PyFloat_AsDouble(timeout_ms.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // an integer too large for a float keeps its own digits
      return py::str(timeout_ms);
    }
    return py::str(py::float_(v));
  }
  return py::str(timeout_ms);
}

}  // namespace qo::mod::runtime::workflow::errors

namespace qo::modules {

void BindRuntimeWorkflowErrors(py::module_& m) {
  using qo::mod::errors::Details;
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::InitRoot;
  namespace errors = qo::mod::runtime::workflow::errors;
  m.doc() = "The workflow exceptions: WorkflowError, the family's base under QuarloError, and its five kinds.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  py::object base = qo::mod::errors::DefineError(m, "WorkflowError", root,
                                            "Base of the workflow exceptions; built as QuarloError is.");

  py::object not_found = DefineErrorWithInit(
      m, "WorkflowNotFoundError", base, "No workflow is registered under the name.",
      [](py::object self, py::object name) {
        InitRoot(self, errors::Join({py::str("Workflow '"), name, py::str("' not found")}),
                 py::str("WORKFLOW_NOT_FOUND"), Details("name", name));
      },
      py::arg("name"));
  py::setattr(not_found, "__signature__", qo::py::ClassSignature("name: str"));

  py::object validation = DefineErrorWithInit(
      m, "WorkflowValidationError", base, "A workflow failed validation.",
      [](py::object self, py::object reason) {
        InitRoot(self, errors::Join({py::str("Workflow validation failed: "), reason}),
                 py::str("WORKFLOW_VALIDATION_ERROR"), Details("reason", reason));
      },
      py::arg("reason"));
  py::setattr(validation, "__signature__", qo::py::ClassSignature("reason: str"));

  py::object timeout = DefineErrorWithInit(
      m, "WorkflowTimeoutError", base, "A workflow run exceeded its time-out.",
      [](py::object self, py::object workflow_id, py::object timeout_ms) {
        InitRoot(self,
                 errors::Join({py::str("Workflow '"), workflow_id, py::str("' timed out after "),
                               errors::MillisText(timeout_ms), py::str("ms")}),
                 py::str("WORKFLOW_TIMEOUT"), Details("workflow_id", workflow_id, "timeout_ms", timeout_ms));
      },
      py::arg("workflow_id"), py::arg("timeout_ms"));
  py::setattr(timeout, "__signature__", qo::py::ClassSignature("workflow_id: str, timeout_ms: float"));

  py::object node_failed = DefineErrorWithInit(
      m, "WorkflowNodeFailedError", base, "A node of a workflow failed.",
      [](py::object self, py::object node_name, py::object reason) {
        InitRoot(self, errors::Join({py::str("Node '"), node_name, py::str("' failed: "), reason}),
                 py::str("WORKFLOW_NODE_FAILED"), Details("node_name", node_name, "reason", reason));
      },
      py::arg("node_name"), py::arg("reason"));
  py::setattr(node_failed, "__signature__", qo::py::ClassSignature("node_name: str, reason: str"));

  py::object cancelled = DefineErrorWithInit(
      m, "WorkflowCancelledError", base, "A workflow run was cancelled.",
      [](py::object self, py::object workflow_id) {
        InitRoot(self, errors::Join({py::str("Workflow '"), workflow_id, py::str("' cancelled")}),
                 py::str("WORKFLOW_CANCELLED"), Details("workflow_id", workflow_id));
      },
      py::arg("workflow_id"));
  py::setattr(cancelled, "__signature__", qo::py::ClassSignature("workflow_id: str"));

  m.attr("__all__") = py::list(py::make_tuple("WorkflowError", "WorkflowNotFoundError", "WorkflowValidationError",
                                              "WorkflowTimeoutError", "WorkflowNodeFailedError",
                                              "WorkflowCancelledError"));
}

}  // namespace qo::modules
