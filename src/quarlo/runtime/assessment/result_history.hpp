// The in-memory result histories that evaluation and reflection share (not a Python module of
// its own): finished results by their id (a later result under the same id replaces the earlier
// one, in its place) and, per execution id, the ids in store order (repeats kept). Results are held
// by reference, never copied. Each package binds its history class with a HistoryTexts table (the
// result's id and type attributes, docstrings) and adds its own reports to the class it gets back.
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

struct ResultMaps {
  py::dict history;       // result id -> result, in order of first store
  py::dict by_execution;  // execution id -> list of result ids, in store order (repeats kept)
};

// Keeps `result` under its `id_name` attribute and appends that id to its execution's list.
void StoreResult(ResultMaps& self, py::handle result, PyObject* id_name);
// The result stored under `id`, or None.
py::object StoredResult(const ResultMaps& self, py::handle id);
// Whether `result`'s `type_name` attribute equals `type` (always when `type` is None).
bool OfType(py::handle result, py::handle type, PyObject* type_name);
// `items` cut like items[:limit].
py::list CutList(py::list items, Py_ssize_t limit);
// The execution's results, oldest first, of `type`, cut like [:limit].
py::list ResultsOfExecution(const ResultMaps& self, py::handle execution_id, py::handle type, Py_ssize_t limit,
                            PyObject* type_name);

struct HistoryTexts {
  const char* module_doc;
  const char* class_name;
  const char* class_doc;
  const char* id_attr;    // the result attribute that keys the history, and get()'s parameter
  const char* type_attr;  // the result attribute list_by_execution filters on, and its parameter
  const char* history_doc;       // of the _history view (nullptr: none)
  const char* by_execution_doc;  // of the _by_execution view (nullptr: none)
  const char* store_doc;
  const char* get_doc;
  const char* list_by_execution_doc;
};

// One C++ type per Python class: `Tag` is a type of the binding module's own.
template <typename Tag>
struct ResultHistory : ResultMaps {};

// Binds ResultHistory<Tag> as `texts.class_name` of `m` (with __all__): the empty constructor, the
// _history and _by_execution views, store, get, list_by_execution and clear.
template <typename Tag>
py::class_<ResultHistory<Tag>> BindResultHistory(py::module_& m, const HistoryTexts& texts) {
  using H = ResultHistory<Tag>;
  PyObject* id_name = qo::py::Name(texts.id_attr);
  PyObject* type_name = qo::py::Name(texts.type_attr);
  m.doc() = texts.module_doc;
  py::class_<H> cls(m, texts.class_name, texts.class_doc, qo::py::GcMembers<H, &H::history, &H::by_execution>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty history.");
  cls.def_property_readonly(
      "_history", [](H& self) { return self.history; }, texts.history_doc);
  cls.def_property_readonly(
      "_by_execution", [](H& self) { return self.by_execution; }, texts.by_execution_doc);
  cls.def(
      "store", [id_name](H& self, py::object result) { StoreResult(self, result, id_name); }, py::arg("result"),
      texts.store_doc);
  cls.def(
      "get", [](H& self, py::object id) { return StoredResult(self, id); }, py::arg(texts.id_attr), texts.get_doc);
  cls.def(
      "list_by_execution",
      [type_name](H& self, py::object execution_id, py::object type, py::handle limit) {
        // Any int: a limit past 64 bits keeps every result.
        return ResultsOfExecution(self, execution_id, type, static_cast<Py_ssize_t>(qo::py::ReadCount(limit, "limit", qo::py::kNoFloor)),
                                  type_name);
      },
      py::arg("execution_id"), py::arg(texts.type_attr) = py::none(), py::arg("limit") = 100,
      texts.list_by_execution_doc);
  cls.def(
      "clear",
      [](H& self) {
        PyDict_Clear(self.history.ptr());
        PyDict_Clear(self.by_execution.ptr());
      },
      "Forgets every result.");
  m.attr("__all__") = py::list(py::make_tuple(texts.class_name));
  return cls;
}

}  // namespace qo::mod::runtime::assessment
