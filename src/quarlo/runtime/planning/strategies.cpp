// quarlo.runtime.planning.strategies: SequentialStrategy and DAGStrategy, the two plan strategies
// of goal planning. They label the plans they make with their name and neither order, group nor
// check the tasks. Stateless and synchronous.
#include "quarlo/runtime/planning/plan.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::planning::strategies {
namespace py = pybind11;
namespace {

// Exposes two Python classes through one template, BindStrategy, which gives both the same
// methods; class name, label and doc text are what differ. The structs are empty and exist because
// pybind11 needs a distinct C++ type for each class it registers. A generate call passes the tasks
// and dependency map to NewPlan along with the label, and no state is kept between calls.
struct SequentialStrategy {};
struct DAGStrategy {};

// To add a strategy, declare another empty struct and call this once with it. Reusing a struct
// already bound makes pybind11 raise an error at import.
template <class T>
void BindStrategy(py::module_& m, py::handle interface, const char* cls_name, const char* label, const char* doc) {
  py::class_<T> cls(m, cls_name, doc);
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless strategy.");
  // One string made at bind time and captured by both lambdas below, so the `name` property and
  // the label on generated plans cannot drift apart.
  py::str name(label);
  qo::py::DefPlainProperty(
      cls, "name", [name](py::handle) { return py::object(name); }, "The strategy's fixed name.");
  cls.def(
      "generate",
      [name](py::handle, py::handle tasks, py::handle dependencies, py::handle) {
        return qo::mod::runtime::planning::plan::NewPlan(tasks, dependencies, name);
      },
      py::arg("tasks"), py::arg("dependencies"), py::arg("constraints") = py::none(),
      "A new plan \"plan_<8 hex>\" holding the tasks and map unchanged, goal_id \"\", labelled with the\n"
      "strategy's name. `constraints` are accepted and not consulted.");
  // As both strategies accept everything, a caller cannot choose between them by this answer
  // alone.
  cls.def(
      "is_applicable", [](py::handle, py::handle, py::handle) { return true; }, py::arg("goal_model"),
      py::arg("constraints") = py::none(), "Always True: the strategy applies to every goal model.");
  qo::py::RegisterImplementation(interface, cls);
}

}  // namespace
}  // namespace qo::mod::runtime::planning::strategies

namespace qo::modules {

void BindRuntimePlanningStrategies(py::module_& m) {
  namespace planning_strategies = qo::mod::runtime::planning::strategies;
  m.doc() = "The plan strategies of goal planning: SequentialStrategy and DAGStrategy.";
  // Loads the contracts module before the interface class is looked up.
  qo::py::ImportModule("quarlo.runtime.planning.contracts");
  // Holds its own reference to the interface class while both strategies are bound against it.
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPlanningStrategyInterface));
  planning_strategies::BindStrategy<planning_strategies::SequentialStrategy>(m, interface, "SequentialStrategy", "sequential",
                                         "Makes plans labelled \"sequential\" from tasks and their dependency map.");
  planning_strategies::BindStrategy<planning_strategies::DAGStrategy>(m, interface, "DAGStrategy", "dag",
                                  "Makes plans labelled \"dag\" from tasks and their dependency map; it computes no\n"
                                  "levels or groups.");
}

}  // namespace qo::modules
