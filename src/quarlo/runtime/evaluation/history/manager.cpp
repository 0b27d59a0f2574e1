// quarlo.runtime.evaluation.history.manager: InMemoryEvaluationHistoryManager, finished evaluation
// results kept in process memory, by evaluation id and per execution.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::evaluation::history::manager {
namespace py = pybind11;

struct Manager {
  py::dict history;       // evaluation id -> EvaluationResult
  py::dict by_execution;  // execution id -> list of evaluation ids, in store order (repeats kept)
};

void Store(Manager& self, py::object result) {
  static PyObject* const kEvaluationId = qo::py::Name("evaluation_id");
  static PyObject* const kExecutionId = qo::py::Name("execution_id");
  py::object evaluation_id = qo::py::Attr(result, kEvaluationId);
  py::object execution_id = qo::py::Attr(result, kExecutionId);
  if (PyDict_SetItem(self.history.ptr(), evaluation_id.ptr(), result.ptr()) < 0) throw py::error_already_set();
  PyObject* ids = PyDict_GetItemWithError(self.by_execution.ptr(), execution_id.ptr());
  if (ids == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    py::list fresh;
    fresh.append(evaluation_id);
    if (PyDict_SetItem(self.by_execution.ptr(), execution_id.ptr(), fresh.ptr()) < 0) throw py::error_already_set();
    return;
  }
  if (PyList_Append(ids, evaluation_id.ptr()) < 0) throw py::error_already_set();
}

py::object Get(Manager& self, py::object evaluation_id) {
  PyObject* found = PyDict_GetItemWithError(self.history.ptr(), evaluation_id.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(found);
}

py::list ListByExecution(Manager& self, py::object execution_id, py::object evaluation_type, Py_ssize_t limit) {
  static PyObject* const kType = qo::py::Name("evaluation_type");
  py::list out;
  PyObject* ids = PyDict_GetItemWithError(self.by_execution.ptr(), execution_id.ptr());
  if (ids == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
  }
  py::list snapshot = py::reinterpret_steal<py::list>(PySequence_List(ids));
  if (!snapshot) throw py::error_already_set();
  for (py::handle id : snapshot) {
    PyObject* result = PyDict_GetItemWithError(self.history.ptr(), id.ptr());
    if (result == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    if (!evaluation_type.is_none()) {
      py::object type = qo::py::Attr(result, kType);
      int equal = PyObject_RichCompareBool(type.ptr(), evaluation_type.ptr(), Py_EQ);
      if (equal < 0) throw py::error_already_set();
      if (equal == 0) continue;
    }
    if (PyList_Append(out.ptr(), result) < 0) throw py::error_already_set();
  }
  Py_ssize_t n = PyList_GET_SIZE(out.ptr());
  Py_ssize_t stop = limit >= 0 ? std::min(limit, n) : std::max<Py_ssize_t>(n + limit, 0);
  if (stop == n) return out;
  return py::reinterpret_steal<py::list>(PyList_GetSlice(out.ptr(), 0, stop));
}

}  // namespace qo::mod::runtime::evaluation::history::manager

namespace qo::modules {

void BindRuntimeEvaluationHistoryManager(py::module_& m) {
  namespace H = qo::mod::runtime::evaluation::history::manager;
  using M = H::Manager;
  m.doc() = "InMemoryEvaluationHistoryManager: finished evaluation results in process memory.";
  py::class_<M> cls(m, "InMemoryEvaluationHistoryManager",
                    "Finished EvaluationResult records in process memory: by evaluation id (a later result under\n"
                    "the same id replaces the earlier one) and per execution id in store order. Results are held\n"
                    "by reference, never copied. Nothing is written anywhere and nothing is kept per tenant: the\n"
                    "history grows with every store until clear() (no capacity limit, no eviction).",
                    qo::py::GcMembers<M, &M::history, &M::by_execution>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty history.");
  cls.def_property_readonly(
      "_history", [](M& self) { return self.history; }, "The map from evaluation id to result.");
  cls.def_property_readonly(
      "_by_execution", [](M& self) { return self.by_execution; },
      "The map from execution id to its evaluation ids, in store order.");
  cls.def("store", &H::Store, py::arg("result"),
          "Keeps `result` under its evaluation_id and appends that id to its execution's list.");
  cls.def("get", &H::Get, py::arg("evaluation_id"), "The result stored under `evaluation_id`, or None.");
  cls.def("list_by_execution", &H::ListByExecution, py::arg("execution_id"), py::arg("evaluation_type") = py::none(),
          py::arg("limit") = 100,
          "A new list of the execution's results, oldest first, kept when their evaluation_type equals\n"
          "`evaluation_type` (a member or its text; None keeps all), cut like [:limit].");
  cls.def(
      "clear",
      [](M& self) {
        PyDict_Clear(self.history.ptr());
        PyDict_Clear(self.by_execution.ptr());
      },
      "Forgets every result.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kEvaluationHistoryStorage), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryEvaluationHistoryManager"));
}

}  // namespace qo::modules
