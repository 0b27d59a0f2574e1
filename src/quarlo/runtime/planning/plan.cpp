// quarlo.runtime.planning.plan: PlanGenerator, PlanValidator and PlanOptimizer, the default plan
// generation, validation and cost estimation of goal planning. All stateless and synchronous.
#include "quarlo/runtime/planning/plan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "lib/planning/dependency_graph.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::mod::runtime::planning::plan {
namespace planning_contracts = qo::mod::runtime::planning::contracts;

// Builds, checks and prices ExecutionPlan records. NewPlan puts tasks and a dependency map into a
// plan. Validate reads both back, gives task ids, map keys and dependencies numbers in one space,
// lets the planning library look for faults and cycles on those numbers, and maps the findings
// back to the Python objects for its messages. EstimateCost sums the tasks' estimates, and
// optimize wraps that result. The three bound classes are empty and only carry these functions;
// the contracts module is imported before they are bound because each function creates its
// records.
py::str NewPlanId() { return py::str("plan_" + qo::telemetry::NewUuid4().substr(0, 8)); }

// The plan holds references to the caller's tasks and dependencies, so later changes to those
// objects show in the plan. Fields are filled by position: the goal id is empty, the version is 1
// and there is no parent plan. The closing empty braces leave the metadata dict to be made on
// first read.
py::object NewPlan(py::handle tasks, py::handle dependencies, py::handle strategy) {
  return qo::py::NewInstance(planning_contracts::ExecutionPlan{NewPlanId(), py::str(""), py::reinterpret_borrow<py::object>(tasks),
                                              py::reinterpret_borrow<py::object>(dependencies),
                                              py::reinterpret_borrow<py::object>(strategy), py::int_(1), py::none(),
                                              {}});
}


namespace {
using qo::py::Attr;

struct PlanGenerator {};
struct PlanValidator {};
struct PlanOptimizer {};

// The (key, dependency list) pairs of a plan's dependency map, in the map's order.
py::list Entries(py::handle dependencies) {
  // A dict, or a subclass of one, is read directly, so an overridden items() is not consulted. Any
  // other mapping is asked for its items(), which are gathered into a list.
  if (PyDict_Check(dependencies.ptr())) return py::reinterpret_borrow<py::list>(qo::py::Steal(PyDict_Items(dependencies.ptr())));
  py::object items = qo::py::Steal(PyObject_CallMethod(dependencies.ptr(), "items", nullptr));
  return py::reinterpret_borrow<py::list>(qo::py::Steal(PySequence_List(items.ptr())));
}

// The dependency ids of one entry as a list (a list is taken as it is).
py::list Ids(py::handle value) {
  // Only an exact list is passed through; a tuple, a set or a list subclass is copied into a new
  // list. The result may therefore be the plan's own list and must not be modified.
  if (PyList_CheckExact(value.ptr())) return py::reinterpret_borrow<py::list>(value);
  return py::reinterpret_borrow<py::list>(qo::py::Steal(PySequence_List(value.ptr())));
}

// Wraps one fault as a ValidationError of severity "error". The task and dependency fields stay
// None; the ids appear in the message text.
py::object Finding(py::handle code, py::object message) {
  return qo::py::NewInstance(planning_contracts::ValidationError{py::reinterpret_borrow<py::object>(code), std::move(message),
                                                py::none(), py::none(), py::str("error")});
}

using Numbering = qo::py::ObjectNumbering;

// Describes one cycle, given as task numbers. A group of 12 is written as ten quoted ids followed
// by "and 2 more". The warning's task id is the first member, so the group must not be empty.
py::object CycleWarning(const Numbering& numbering, const std::vector<std::uint32_t>& group) {
  // Made once, with its reference released on purpose and kept for the life of the process, so no
  // static destructor touches Python after the interpreter has shut down.
  static PyObject* code = py::str("DEPENDENCY_CYCLE").release().ptr();
  constexpr std::size_t kNamed = 10;  // a ring of thousands of tasks is named by its first few
  py::list quoted;
  for (std::size_t i = 0; i < group.size() && i < kNamed; ++i) {
    // %S writes str() of the id, so ids need not be strings.
    quoted.append(qo::py::Steal(PyUnicode_FromFormat("'%S'", numbering.object(group[i]))));
  }
  py::object names = py::str(", ").attr("join")(quoted);
  if (group.size() > kNamed) {
    names = qo::py::Steal(PyUnicode_FromFormat("%S and %zu more", names.ptr(), group.size() - kNamed));
  }
  py::object message =
      qo::py::Steal(PyUnicode_FromFormat("Tasks %S depend on each other in a cycle and can never start", names.ptr()));
  return qo::py::NewInstance(planning_contracts::ValidationWarning{py::reinterpret_borrow<py::object>(code), std::move(message),
                                                  py::reinterpret_borrow<py::object>(numbering.object(group.front()))});
}

// Works in four steps: copy the map into flat arrays, number the ids, check each dependency, then
// search for cycles. The order of numbering matters, because it decides which ids count as tasks
// of the plan.
py::object Validate(py::handle plan) {
  static PyObject* circular = py::str("CIRCULAR_DEPENDENCY").release().ptr();
  static PyObject* missing = py::str("MISSING_DEPENDENCY").release().ptr();
  py::object dependencies = Attr(plan, "dependencies");
  // The map's keys in its order, and every entry's dependencies in one flat run (entry k's are
  // values[first[k], first[k + 1])). Strong references: user __hash__ or __eq__ code run while
  // numbering may change the map's lists or rebind a task's id.
  std::vector<py::object> keys, values;
  // The leading 0 gives entry k its start and entry k + 1 its end without a special case. A map
  // {a: [b, c], d: []} gives first = {0, 2, 2} and values = {b, c}; an empty entry has equal
  // bounds.
  std::vector<std::uint32_t> first{0};
  auto add_entry = [&](PyObject* key, PyObject* listed) {
    keys.push_back(py::reinterpret_borrow<py::object>(key));
    py::list ids = Ids(listed);
    const Py_ssize_t n = PyList_GET_SIZE(ids.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) values.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(ids.ptr(), i)));
    first.push_back(static_cast<std::uint32_t>(values.size()));
  };
  // A dict is walked in place without building pair tuples. PyDict_Next hands out borrowed
  // references, which add_entry turns into strong ones.
  if (PyDict_Check(dependencies.ptr())) {
    keys.reserve(static_cast<size_t>(PyDict_GET_SIZE(dependencies.ptr())));
    // Three dependencies per entry is only a guess for the reservation; longer lists just make the
    // vector grow.
    values.reserve(keys.capacity() * 3);
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(dependencies.ptr(), &pos, &key, &value)) add_entry(key, value);
  } else {
    py::list items = Entries(dependencies);
    for (py::handle entry : items) add_entry(PyTuple_GET_ITEM(entry.ptr(), 0), PyTuple_GET_ITEM(entry.ptr(), 1));
  }
  // Task ids, map keys and dependencies numbered in one space; the graph work runs on the numbers.
  py::list tasks = py::reinterpret_borrow<py::list>(qo::py::Steal(PySequence_List(Attr(plan, "tasks").ptr())));
  // Map keys are mostly task ids: size the tables for the larger of the two and let them grow.
  Numbering numbering(std::max(static_cast<std::size_t>(PyList_GET_SIZE(tasks.ptr())), keys.size()));
  std::vector<py::object> ids;
  ids.reserve(static_cast<std::size_t>(PyList_GET_SIZE(tasks.ptr())));
  for (py::handle task : tasks) {
    py::object keep;
    // ids takes its own reference to the id before keep goes out of scope at the end of the
    // iteration.
    ids.push_back(py::reinterpret_borrow<py::object>(planning_contracts::TaskView().Borrow(task, planning_contracts::task_field::kId, keep)));
    numbering.Of(ids.back().ptr());
  }
  // Only task ids have been numbered so far, so every number handed out up to here is a known
  // task. Numbering the map before this line would make missing tasks look known.
  std::vector<bool> known(numbering.size(), true);
  std::vector<std::uint32_t> key_of, entry_of, numbers;
  key_of.reserve(keys.size());
  entry_of.reserve(values.size());
  numbers.reserve(values.size());
  qo::planning::Rows deps;
  deps.Reserve(keys.size(), values.size());
  // Row k of deps stands for map entry k, not for the node numbered k; key_of[k] translates
  // between the two. numbers repeats the dependencies as one flat run, parallel to values, for the
  // cycle search below.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    key_of.push_back(numbering.Of(keys[k].ptr()));
    for (std::uint32_t i = first[k]; i < first[k + 1]; ++i) {
      numbers.push_back(numbering.Of(values[i].ptr()));
      deps.Add(numbers.back());
    }
    // Called for an entry without dependencies too, so that rows and keys stay aligned.
    deps.EndRow();
  }
  // Numbers added since then belong to ids that only the map mentions, and they become false. With
  // tasks a and b and the map {a: [b, c]}, the numbers are a = 0, b = 1, c = 2, and known ends as
  // {true, true, false}, so c is reported missing.
  known.resize(numbering.size(), false);
  py::list errors;
  for (const auto& finding : qo::planning::CheckDependencies(key_of, deps, known)) {
    PyObject* key = keys[finding.key].ptr();
    if (finding.kind == qo::planning::DependencyFinding::kSelf) {
      errors.append(Finding(circular, qo::py::Steal(PyUnicode_FromFormat("Task '%S' depends on itself", key))));
    } else {
      // The finding's position counts within its own entry, so the entry's start is added to reach
      // the flat run. Looking up the original object lets the message show the id and not its
      // number.
      PyObject* dependency = values[first[finding.key] + finding.position].ptr();
      errors.append(
          Finding(missing, qo::py::Steal(PyUnicode_FromFormat("Task '%S' depends on missing task '%S'", key, dependency))));
    }
  }
  // A cycle through two or more tasks leaves the plan valid but can never run: say so. The graph's
  // rows are the nodes, each holding what its entries list, in the map's order.
  for (std::size_t k = 0; k < keys.size(); ++k) entry_of.insert(entry_of.end(), first[k + 1] - first[k], key_of[k]);
  // Sized by all numbers and not by the map's entries, because dependencies without an entry of
  // their own are nodes as well.
  const qo::planning::Rows graph = qo::planning::Rows::Grouped(numbering.size(), entry_of, numbers);
  py::list warnings;
  for (const auto& group : qo::planning::DependencyCycles(graph)) warnings.append(CycleWarning(numbering, group));
  bool valid = PyList_GET_SIZE(errors.ptr()) == 0;
  return qo::py::NewInstance(planning_contracts::ValidationResult{py::bool_(valid), errors, warnings, py::dict()});
}

// Adds the three estimates of each task with Python arithmetic, so integer totals stay exact at
// any size. A plan without tasks gives 0 tokens, a cost of 0.0 and 0 ms. The list of per-task
// estimates is left empty.
py::object EstimateCost(py::handle plan) {
  py::object tokens = py::int_(0), cost = py::int_(0), time = py::int_(0);
  auto add = [](py::object& total, py::handle task, std::size_t field) {
    // Has to outlive the addition below, since value is a borrowed pointer that may depend on it.
    py::object keep;
    PyObject* value = planning_contracts::TaskView().Borrow(task, field, keep);
    total = qo::py::Steal(PyNumber_Add(total.ptr(), value));
  };
  py::list tasks = py::reinterpret_borrow<py::list>(qo::py::Steal(PySequence_List(Attr(plan, "tasks").ptr())));
  for (py::handle task : tasks) {
    add(tokens, task, planning_contracts::task_field::kEstimatedTokens);
    add(cost, task, planning_contracts::task_field::kEstimatedCost);
    add(time, task, planning_contracts::task_field::kEstimatedTimeMs);
  }
  // own number: the sum this estimate made, an int when every task's cost was one
  if (PyLong_CheckExact(cost.ptr())) cost = qo::py::Steal(PyNumber_Float(cost.ptr()));
  return qo::py::NewInstance(planning_contracts::CostEstimate{tokens, cost, time, py::list()});
}

}  // namespace
}  // namespace qo::mod::runtime::planning::plan

namespace qo::modules {

void BindRuntimePlanningPlan(py::module_& m) {
  namespace planning_plan = qo::mod::runtime::planning::plan;
  namespace planning_contracts = qo::mod::runtime::planning::contracts;
  m.doc() = "The default plan generator, validator and optimizer of goal planning.";
  qo::py::ImportModule("quarlo.runtime.planning.contracts");

  py::class_<planning_plan::PlanGenerator> generator(
      m, "PlanGenerator", "Lays tasks and their dependency map out as a \"sequential\" ExecutionPlan. Stateless.");
  generator.def(py::init<>());
  qo::py::PythonInit(generator, "", "A stateless generator.");
  // One str, captured by the lambda and shared by the plans this generator makes.
  py::str sequential("sequential");
  generator.def(
      "generate",
      [sequential](py::handle, py::handle tasks, py::handle dependencies, py::handle) {
        return planning_plan::NewPlan(tasks, dependencies, sequential);
      },
      py::arg("tasks"), py::arg("dependencies"), py::arg("constraints") = py::none(),
      "A new plan \"plan_<8 hex>\" holding the tasks and map unchanged, goal_id \"\", strategy\n"
      "\"sequential\". `constraints` are accepted and not consulted.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kPlanGeneratorInterface), generator);

  py::class_<planning_plan::PlanValidator> validator(
      m, "PlanValidator",
      "Checks a plan's dependency map against its tasks: every task that depends on itself\n"
      "(\"CIRCULAR_DEPENDENCY\"), then every dependency on an id that is no task of the plan\n"
      "(\"MISSING_DEPENDENCY\"), in the map's order. A cycle through two or more tasks leaves the plan\n"
      "valid and gives one \"DEPENDENCY_CYCLE\" warning per cycle, naming its tasks. Stateless.");
  validator.def(py::init<>());
  qo::py::PythonInit(validator, "", "A stateless validator.");
  validator.def(
      "validate", [](py::handle, py::handle plan) { return planning_plan::Validate(plan); }, py::arg("plan"),
      "A new ValidationResult; is_valid exactly when no error was found. The plan is not changed.\n"
      "Large plans are checked on dense task numbers, in one pass over the dependency map.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kPlanValidatorInterface), validator);

  py::class_<planning_plan::PlanOptimizer> optimizer(
      m, "PlanOptimizer",
      "Estimates a plan's cost as the sums of its tasks' estimates and wraps a plan with its cost.\n"
      "Stateless; subclasses may override estimate_cost, which optimize calls.");
  optimizer.def(py::init<>());
  qo::py::PythonInit(optimizer, "", "A stateless optimizer.");
  optimizer.def(
      "optimize",
      [](py::handle self, py::handle plan, py::handle objectives) {
        py::object cost = self.attr("estimate_cost")(plan);
        // Both cost fields get the same object, so a change made to one shows in the other.
        return qo::py::NewInstance(planning_contracts::OptimizedPlan{py::reinterpret_borrow<py::object>(plan), cost, cost, py::list(),
                                                    py::reinterpret_borrow<py::object>(objectives)});
      },
      py::arg("plan"), py::arg("objectives"),
      "An OptimizedPlan: the plan unchanged, its estimate_cost as both costs, no improvements and the\n"
      "objectives as passed.");
  optimizer.def(
      "estimate_cost", [](py::handle, py::handle plan) { return planning_plan::EstimateCost(plan); }, py::arg("plan"),
      "A new CostEstimate: the sums of the tasks' estimated_tokens, estimated_cost and estimated_time_ms.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kPlanOptimizerInterface), optimizer);
}

}  // namespace qo::modules
