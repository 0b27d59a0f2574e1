// quarlo.runtime.reflection.history.manager: InMemoryReflectionHistoryManager, finished reflection
// results in process memory, by reflection id and per execution, with a trend report.
#include "bridge/bridge.hpp"
#include "lib/evaluation/sum.hpp"
#include "quarlo/runtime/reflection/parts.hpp"

namespace qo::mod::runtime::reflection::history::manager {
namespace py = pybind11;

PyObject* g_class = nullptr;

struct Manager {
  py::dict history;       // reflection id -> ReflectionResult, in order of first store
  py::dict by_execution;  // execution id -> list of reflection ids, in store order (repeats kept)
};

py::list Cut(py::list items, Py_ssize_t limit) {
  Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  Py_ssize_t stop = limit >= 0 ? std::min(limit, n) : std::max<Py_ssize_t>(n + limit, 0);
  if (stop == n) return items;
  return py::reinterpret_steal<py::list>(PyList_GetSlice(items.ptr(), 0, stop));
}

bool Keep(py::handle result, py::handle reflection_type) {
  static PyObject* const kType = qo::py::Name("reflection_type");
  if (reflection_type.is_none()) return true;
  py::object type = qo::py::Attr(result, kType);
  int equal = PyObject_RichCompareBool(type.ptr(), reflection_type.ptr(), Py_EQ);
  if (equal < 0) throw py::error_already_set();
  return equal == 1;
}

void Store(Manager& self, py::object result) {
  static PyObject* const kReflectionId = qo::py::Name("reflection_id");
  static PyObject* const kExecutionId = qo::py::Name("execution_id");
  py::object reflection_id = qo::py::Attr(result, kReflectionId);
  py::object execution_id = qo::py::Attr(result, kExecutionId);
  if (PyDict_SetItem(self.history.ptr(), reflection_id.ptr(), result.ptr()) < 0) throw py::error_already_set();
  PyObject* ids = PyDict_GetItemWithError(self.by_execution.ptr(), execution_id.ptr());
  if (ids == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    py::list fresh;
    if (PyDict_SetItem(self.by_execution.ptr(), execution_id.ptr(), fresh.ptr()) < 0) throw py::error_already_set();
    ids = fresh.ptr();
  }
  if (PyList_Append(ids, reflection_id.ptr()) < 0) throw py::error_already_set();
}

py::list ListByExecution(Manager& self, py::object execution_id, py::object reflection_type, Py_ssize_t limit) {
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
    if (!Keep(result, reflection_type)) continue;
    if (PyList_Append(out.ptr(), result) < 0) throw py::error_already_set();
  }
  return Cut(out, limit);
}

py::list All(Manager& self, py::object reflection_type, Py_ssize_t limit) {
  py::list out;
  py::list values = py::reinterpret_steal<py::list>(PyDict_Values(self.history.ptr()));
  for (py::handle result : values) {
    if (Keep(result, reflection_type)) out.append(result);
  }
  return Cut(out, limit);
}

py::dict AnalyzeTrends(Manager& self, py::object execution_id) {
  static PyObject* const kAdjustment = qo::py::Name("confidence_adjustment");
  static PyObject* const kType = qo::py::Name("reflection_type");
  static PyObject* const kValue = qo::py::Name("value");
  py::list results = ListByExecution(self, execution_id, py::none(), 100);
  py::dict report;
  Py_ssize_t total = PyList_GET_SIZE(results.ptr());
  if (total == 0) {
    report["total_reflections"] = py::int_(0);
    report["avg_confidence"] = py::float_(0.0);
    return report;
  }
  qo::evaluation::CompensatedSum sum;
  py::dict distribution;
  for (py::handle result : results) {
    py::object adjustment = qo::py::Attr(result, kAdjustment);
    double d = PyFloat_AsDouble(adjustment.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    sum.Add(d);
    py::object type = qo::py::Attr(result, kType);
    py::object key = qo::py::AttrOr(type, kValue, type);
    PyObject* seen = PyDict_GetItemWithError(distribution.ptr(), key.ptr());
    if (seen == nullptr && PyErr_Occurred()) throw py::error_already_set();
    py::int_ next((seen != nullptr ? PyLong_AsSsize_t(seen) : 0) + 1);
    if (PyDict_SetItem(distribution.ptr(), key.ptr(), next.ptr()) < 0) throw py::error_already_set();
  }
  report["total_reflections"] = py::int_(total);
  report["avg_confidence"] = py::float_(sum.Result() / static_cast<double>(total));
  report["type_distribution"] = distribution;
  return report;
}

}  // namespace qo::mod::runtime::reflection::history::manager

namespace qo::mod::runtime::reflection::parts {
py::handle HistoryManagerClass() {
  if (history::manager::g_class == nullptr) py::module_::import("quarlo.runtime.reflection.history.manager");
  return history::manager::g_class;
}
}  // namespace qo::mod::runtime::reflection::parts

namespace qo::modules {

void BindRuntimeReflectionHistoryManager(py::module_& m) {
  namespace H = qo::mod::runtime::reflection::history::manager;
  using M = H::Manager;
  m.doc() = "InMemoryReflectionHistoryManager: finished reflection results in process memory.";
  py::class_<M> cls(m, "InMemoryReflectionHistoryManager",
                    "Finished ReflectionResult records in process memory: by reflection id (a later result under\n"
                    "the same id replaces the earlier one) and per execution id in store order, with a trend report\n"
                    "per execution. Results are held by reference, never copied. Nothing is written anywhere and\n"
                    "nothing is kept per tenant: the history grows with every store until clear().",
                    qo::py::GcMembers<M, &M::history, &M::by_execution>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty history.");
  cls.def_property_readonly("_history", [](M& self) { return self.history; });
  cls.def_property_readonly("_by_execution", [](M& self) { return self.by_execution; });
  cls.def("store", &H::Store, py::arg("result"),
          "Keeps `result` under its reflection_id and appends that id to its execution's list.");
  cls.def(
      "get",
      [](M& self, py::object reflection_id) -> py::object {
        PyObject* found = PyDict_GetItemWithError(self.history.ptr(), reflection_id.ptr());
        if (found == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          return py::none();
        }
        return py::reinterpret_borrow<py::object>(found);
      },
      py::arg("reflection_id"), "The result stored under `reflection_id`, or None.");
  cls.def("list_by_execution", &H::ListByExecution, py::arg("execution_id"), py::arg("reflection_type") = py::none(),
          py::arg("limit") = 100,
          "A new list of the execution's results, oldest first, of `reflection_type` when it is not None (a\n"
          "member or its value), cut like [:limit].");
  cls.def("all", &H::All, py::arg("reflection_type") = py::none(), py::arg("limit") = 100,
          "A new list of every result in order of first store, filtered and cut like list_by_execution.");
  cls.def("analyze_trends", &H::AnalyzeTrends, py::arg("execution_id"),
          "{\"total_reflections\", \"avg_confidence\" (Neumaier mean of confidence_adjustment), \"type_distribution\"}\n"
          "over the execution's first 100 results; the first two alone when there are none.");
  cls.def(
      "clear",
      [](M& self) {
        PyDict_Clear(self.history.ptr());
        PyDict_Clear(self.by_execution.ptr());
      },
      "Forgets every result.");
  H::g_class = py::object(cls).release().ptr();
  m.attr("__all__") = py::list(py::make_tuple("InMemoryReflectionHistoryManager"));
}

}  // namespace qo::modules
