// quarlo.runtime.planning.task: TaskDecomposer, which turns a goal model into a numbered list of
// atomic tasks and chains a task list into a dependency graph in list order.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "bridge/gc_pause.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/planning/contracts.hpp"

namespace qo::mod::runtime::planning::task {
namespace py = pybind11;
namespace planning_contracts = qo::mod::runtime::planning::contracts;
namespace {

struct TaskDecomposer {};

// The most tasks one decomposition makes: each is a record with three new strings and four lists
// (about 700 bytes and a microsecond on the calling thread), so this bounds one call to about a
// tenth of a second and 70 MB. A count beyond it is refused rather than built.
constexpr long long kMaxTasks = 100'000;

// "<prefix><i><suffix>" as a new str, built on the stack (the parts are short ASCII).
py::str Numbered(std::string_view prefix, long long i, std::string_view suffix) {
  char text[64];
  char* end = std::copy(prefix.begin(), prefix.end(), text);
  end = std::to_chars(end, end + 20, i).ptr;
  end = std::copy(suffix.begin(), suffix.end(), end);
  return qo::py::Steal<py::str>(PyUnicode_FromStringAndSize(text, end - text));
}

py::list Decompose(py::handle goal_model, py::handle atomic) {
  py::object estimated = qo::py::Attr(goal_model, "estimated_tasks");
  int overflow = 0;
  // own number: an int, checked here (anything else is refused below)
  long long n = PyLong_Check(estimated.ptr()) ? PyLong_AsLongLongAndOverflow(estimated.ptr(), &overflow) : -1;
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (!PyLong_Check(estimated.ptr()) || overflow > 0 || n > kMaxTasks) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "TaskDecomposer.decompose: goal_model.estimated_tasks must be an int of at most " +
                                               std::to_string(kMaxTasks) + ", got " + qo::py::Repr(estimated));
  }
  n = std::max<long long>(1, n);
  // The new tasks hold fresh strings only (their lists are made on first read): no cycle can form
  // through them.
  qo::py::GcPause pause;
  py::list tasks(n);
  py::str empty("");
  py::int_ zero(0);
  py::float_ zero_f(0.0);
  py::int_ hundred(100);
  for (long long i = 0; i < n; ++i) {
    py::object task = qo::py::NewInstance(planning_contracts::Task{Numbered("task_", i, ""), Numbered("Task ", i, ""),
                                                  py::reinterpret_borrow<py::object>(atomic),
                                                  Numbered("Step ", i, " of goal"), {}, {}, {}, zero, zero_f,
                                                  zero, hundred, py::none(), py::none(), py::none(), py::none(),
                                                  py::none(), {}});
    PyList_SET_ITEM(tasks.ptr(), static_cast<Py_ssize_t>(i), task.release().ptr());
  }
  return tasks;
}

py::object BuildGraph(py::handle tasks) {
  py::list items = qo::py::Steal<py::list>(PySequence_List(tasks.ptr()));
  qo::py::GcPause pause;  // one-element lists of ids: no cycle can form through them
  const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  py::dict nodes, edges;
  py::list order(n), groups(n);
  PyObject* previous = nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(items.ptr(), i);
    py::object keep;
    PyObject* id = planning_contracts::TaskView().Borrow(item, planning_contracts::task_field::kId, keep);
    // `order` holds each id from here on, so it outlives a task whose id is rebound meanwhile.
    PyList_SET_ITEM(order.ptr(), i, Py_NewRef(id));
    if (PyDict_SetItem(nodes.ptr(), id, item) != 0) throw py::error_already_set();
    if (previous != nullptr) {
      py::list dependency(1);
      PyList_SET_ITEM(dependency.ptr(), 0, Py_NewRef(previous));
      if (PyDict_SetItem(edges.ptr(), id, dependency.ptr()) != 0) throw py::error_already_set();
    }
    py::list group(1);
    PyList_SET_ITEM(group.ptr(), 0, Py_NewRef(id));
    PyList_SET_ITEM(groups.ptr(), i, group.release().ptr());
    previous = id;
  }
  // The topological order and the critical path are one sequence here: one list serves as both.
  return qo::py::NewInstance(planning_contracts::DependencyGraph{nodes, edges, order, groups, order});
}

}  // namespace
}  // namespace qo::mod::runtime::planning::task

namespace qo::modules {

void BindRuntimePlanningTask(py::module_& m) {
  namespace planning_task = qo::mod::runtime::planning::task;
  m.doc() = "TaskDecomposer: goal models into numbered atomic tasks, task lists into chained graphs.";
  py::object atomic = qo::py::Imported(qo::py::ImportName::kPlanningTaskType).attr("ATOMIC");
  py::class_<planning_task::TaskDecomposer> cls(
      m, "TaskDecomposer",
      "Makes max(1, estimated_tasks) atomic tasks task_0, task_1, ... and chains any task list into a\n"
      "DependencyGraph in list order (each task depends on the one before it). Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless decomposer.");
  cls.def(
      "decompose", [atomic](py::handle, py::handle goal_model) { return planning_task::Decompose(goal_model, atomic); },
      py::arg("goal_model"),
      "A new list of max(1, goal_model.estimated_tasks) tasks: id \"task_<i>\", name \"Task <i>\",\n"
      "description \"Step <i> of goal\", type ATOMIC. ValueError for an estimated_tasks that is not an\n"
      "int or is above 100000.");
  cls.def(
      "build_dependency_graph", [](py::handle, py::handle tasks) { return planning_task::BuildGraph(tasks); }, py::arg("tasks"),
      "A new DependencyGraph: nodes by id, each task's edge to its predecessor, list order as the\n"
      "topological order and critical path (one list, held by both fields), one single-task group per\n"
      "task. The tasks are not changed.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kTaskDecomposerInterface), cls);
}

}  // namespace qo::modules
