// quarlo.runtime.planning.goal: GoalAnalyzer, which rates a goal by the length of its description.
// Stateless: one instance may be shared by any number of callers.
#include <algorithm>
#include <string>

#include "bridge/names.hpp"
#include "quarlo/runtime/planning/contracts.hpp"

namespace qo::mod::runtime::planning::goal {
namespace py = pybind11;
namespace planning_contracts = qo::mod::runtime::planning::contracts;
namespace {

// Turns the length of a goal's description into a complexity score and builds a GoalModel around
// it. Analyze gets the length from DescriptionLength, caps the score at 1.0 and derives
// difficulty, task count and depth from it, with a FeasibilityReport stored inside the model.
// assess_feasibility rates nothing anew: it reads that report back from the model it is given.
struct GoalAnalyzer {};

// The length of the goal's description in code points; anything but a str is refused by name.
Py_ssize_t DescriptionLength(py::handle goal) {
  py::object description = qo::py::Steal(PyObject_GetAttrString(goal.ptr(), "description"));
  // The check has to come before PyUnicode_GET_LENGTH, which requires a str and does not test for
  // one. Subclasses of str pass.
  if (!PyUnicode_Check(description.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("GoalAnalyzer.analyze: goal.description must be a str, not ") +
                                              Py_TYPE(description.ptr())->tp_name);
  }
  return PyUnicode_GET_LENGTH(description.ptr());
}

py::object Analyze(py::handle goal) {
  // An empty description scores 0.0, 45 code points score 0.45, and anything from 100 up scores
  // 1.0.
  const double complexity = std::min(static_cast<double>(DescriptionLength(goal)) / 100.0, 1.0);
  // Both bounds are exclusive: 30 code points are already "medium" and 70 already "hard".
  const char* difficulty = complexity < 0.3 ? "easy" : (complexity < 0.7 ? "medium" : "hard");
  // The casts drop the fraction and max keeps both figures at 1 or more. A score of 0.45 gives 2
  // tasks (2.25) and 1 level (1.35); the full score gives 5 and 3.
  const auto tasks = std::max<long long>(1, static_cast<long long>(complexity * 5.0));
  const auto depth = std::max<long long>(1, static_cast<long long>(complexity * 3.0));
  py::float_ score(complexity);
  py::object report = qo::py::NewInstance(
      planning_contracts::FeasibilityReport{py::bool_(true), score, py::str(difficulty), py::list(), py::list()});
  // The empty lists and the dict are new on each call, so filling them in one model leaves other
  // models alone.
  return qo::py::NewInstance(planning_contracts::GoalModel{py::reinterpret_borrow<py::object>(goal), score, std::move(report),
                                          py::list(), py::int_(tasks), py::int_(depth), py::dict()});
}

}  // namespace
}  // namespace qo::mod::runtime::planning::goal

namespace qo::modules {

void BindRuntimePlanningGoal(py::module_& m) {
  namespace planning_goal = qo::mod::runtime::planning::goal;
  m.doc() = "GoalAnalyzer: rates a goal's complexity by the length of its description.";
  // Analyze builds records of the contracts module, whose classes must be bound before the first
  // instance is made.
  qo::py::ImportModule("quarlo.runtime.planning.contracts");
  py::class_<planning_goal::GoalAnalyzer> cls(
      m, "GoalAnalyzer",
      "Rates a goal by the length n of its description (code points): complexity min(n / 100, 1.0),\n"
      "difficulty \"easy\" below 0.3, \"medium\" below 0.7, else \"hard\"; max(1, int(complexity * 5)) tasks\n"
      "and max(1, int(complexity * 3)) levels of depth. Every goal is reported feasible. Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless analyzer.");
  cls.def(
      "analyze", [](py::handle, py::handle goal) { return planning_goal::Analyze(goal); }, py::arg("goal"),
      "A new GoalModel of `goal` (held, not copied) with a new FeasibilityReport.");
  cls.def(
      "assess_feasibility",
      [](py::handle, py::handle goal_model, py::handle) {
        py::object report = qo::py::Steal(PyObject_GetAttrString(goal_model.ptr(), "feasibility"));
        if (!report) throw py::error_already_set();
        return report;
      },
      py::arg("goal_model"), py::arg("constraints") = py::none(),
      "The model's own feasibility report (the same object); `constraints` are accepted and not consulted.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kGoalAnalyzerInterface), cls);
}

}  // namespace qo::modules
