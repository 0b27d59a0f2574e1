// quarlo.runtime.planning.errors: the exceptions of goal planning, rooted at PlanningError (a
// QuarloError). No component of goal planning raises them; they are offered to applications and to
// other implementations of the planning interfaces.
#include "quarlo/errors/base.hpp"

namespace qo::mod::runtime::planning::errors {
namespace py = pybind11;
namespace {

// The time-out as text: a real number in its shortest round-trip form ("1500.0", "1e-05"); an
// integer is written as the same double. Anything else is written as str() of it, never refused.
std::string TimeoutText(py::handle value) {
  if (PyFloat_Check(value.ptr()) || (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()))) {
    // own number: a float or an int, read for the text only
    double d = PyFloat_Check(value.ptr()) ? PyFloat_AsDouble(value.ptr()) : PyLong_AsDouble(value.ptr());
    if (!PyErr_Occurred()) return qo::py::Str(py::float_(d));
    PyErr_Clear();
  }
  return qo::py::Str(value);
}

}  // namespace
}  // namespace qo::mod::runtime::planning::errors

namespace qo::modules {

void BindRuntimePlanningErrors(py::module_& m) {
  namespace planning_errors = qo::mod::runtime::planning::errors;
  using qo::mod::errors::Details;
  using qo::mod::errors::DefineError;
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::InitRoot;
  m.doc() = "The exceptions of goal planning.";
  py::handle root = qo::mod::errors::QuarloErrorClass();
  py::object base = DefineError(m, "PlanningError", root,
                                "Root of the goal-planning exceptions; built like QuarloError (message, code "
                                "\"UNKNOWN_ERROR\" by default, details).");
  DefineErrorWithInit(
      m, "PlanningNotFoundError", base,
      "No plan has the id. Message \"Plan '<plan_id>' not found\", code \"PLANNING_NOT_FOUND\",\n"
      "details {\"plan_id\": plan_id}.",
      [](py::handle self, py::handle plan_id) {
        py::str message("Plan '" + qo::py::Str(plan_id) + "' not found");
        InitRoot(self, message, py::str("PLANNING_NOT_FOUND"), Details("plan_id", plan_id));
      },
      py::arg("plan_id"));
  DefineErrorWithInit(
      m, "PlanningValidationError", base,
      "A plan failed validation. Message \"Planning validation failed: <reason>\", code\n"
      "\"PLANNING_VALIDATION_ERROR\", details {\"reason\": reason}.",
      [](py::handle self, py::handle reason) {
        py::str message("Planning validation failed: " + qo::py::Str(reason));
        InitRoot(self, message, py::str("PLANNING_VALIDATION_ERROR"), Details("reason", reason));
      },
      py::arg("reason"));
  DefineErrorWithInit(
      m, "PlanningTimeoutError", base,
      "Planning ran past its time limit. Message \"Planning timed out after <timeout_ms>ms\", code\n"
      "\"PLANNING_TIMEOUT\", details {\"timeout_ms\": timeout_ms} (the number itself).",
      [](py::handle self, py::handle timeout_ms) {
        py::str message("Planning timed out after " + planning_errors::TimeoutText(timeout_ms) + "ms");
        InitRoot(self, message, py::str("PLANNING_TIMEOUT"), Details("timeout_ms", timeout_ms));
      },
      py::arg("timeout_ms"));
  DefineErrorWithInit(
      m, "PlanningStrategyError", base,
      "A planning strategy failed. Message \"Strategy '<strategy>' failed: <reason>\", code\n"
      "\"PLANNING_STRATEGY_ERROR\", details {\"strategy\", \"reason\"}.",
      [](py::handle self, py::handle strategy, py::handle reason) {
        py::str message("Strategy '" + qo::py::Str(strategy) + "' failed: " + qo::py::Str(reason));
        InitRoot(self, message, py::str("PLANNING_STRATEGY_ERROR"), Details("strategy", strategy, "reason", reason));
      },
      py::arg("strategy"), py::arg("reason"));
  DefineErrorWithInit(
      m, "PlanningReplanError", base,
      "Replanning failed. Message \"Replan failed for '<plan_id>': <reason>\", code\n"
      "\"PLANNING_REPLAN_ERROR\", details {\"plan_id\", \"reason\"}.",
      [](py::handle self, py::handle plan_id, py::handle reason) {
        py::str message("Replan failed for '" + qo::py::Str(plan_id) + "': " + qo::py::Str(reason));
        InitRoot(self, message, py::str("PLANNING_REPLAN_ERROR"), Details("plan_id", plan_id, "reason", reason));
      },
      py::arg("plan_id"), py::arg("reason"));
}

}  // namespace qo::modules
