// The shared in-memory result history (see result_history.hpp).
#include "quarlo/runtime/assessment/result_history.hpp"

#include <algorithm>

namespace qo::mod::runtime::assessment {

// Both attributes are read before either map changes, so an error while reading them leaves the
// history as it was.
void StoreResult(ResultMaps& self, py::handle result, PyObject* id_name) {
  static PyObject* const kExecutionId = qo::py::Name("execution_id");
  py::object id = qo::py::Attr(result, id_name);
  py::object execution_id = qo::py::Attr(result, kExecutionId);
  // Fails with TypeError when the id is unhashable, before the execution's list is touched.
  if (PyDict_SetItem(self.history.ptr(), id.ptr(), result.ptr()) < 0) throw py::error_already_set();
  // The list is created on the execution's first store. Storing id "r1" twice for one execution
  // leaves one entry in history but ["r1", "r1"] here, so ResultsOfExecution returns the later
  // result twice.
  py::object ids = qo::py::DictItemOrAdd(self.by_execution, execution_id, [] { return py::list(); });
  if (PyList_Append(ids.ptr(), id.ptr()) < 0) throw py::error_already_set();
}

py::object StoredResult(const ResultMaps& self, py::handle id) {
  PyObject* found = PyDict_GetItemWithError(self.history.ptr(), id.ptr());
  // Null has two meanings: with an error set the lookup itself failed (an unhashable id, say),
  // without one the id is absent.
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(found);
}

bool OfType(py::handle result, py::handle type, PyObject* type_name) {
  // Tested before the attribute is read, so with no filter a result needs no type attribute.
  if (type.is_none()) return true;
  py::object own = qo::py::Attr(result, type_name);
  // The same object counts as equal without its __eq__ being called.
  int equal = PyObject_RichCompareBool(own.ptr(), type.ptr(), Py_EQ);
  if (equal < 0) throw py::error_already_set();
  return equal == 1;
}

py::list CutList(py::list items, Py_ssize_t limit) {
  Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  // With 5 items, limit 2 stops at 2, -2 at 3, -9 at 0 and 100 at 5.
  Py_ssize_t stop = limit >= 0 ? std::min(limit, n) : std::max<Py_ssize_t>(n + limit, 0);
  if (stop == n) return items;
  return qo::py::Steal<py::list>(PyList_GetSlice(items.ptr(), 0, stop));
}

py::list ResultsOfExecution(const ResultMaps& self, py::handle execution_id, py::handle type, Py_ssize_t limit,
                            PyObject* type_name) {
  py::list out;
  PyObject* ids = PyDict_GetItemWithError(self.by_execution.ptr(), execution_id.ptr());
  if (ids == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
  }
  // A snapshot: a type comparison may run Python code that stores into this history.
  py::list snapshot = qo::py::Steal<py::list>(PySequence_List(ids));
  for (py::handle id : snapshot) {
    PyObject* result = PyDict_GetItemWithError(self.history.ptr(), id.ptr());
    // An id can lack a result here, for instance when a comparison earlier in the walk ran code
    // that cleared the history.
    if (result == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    // Held across the comparison, which may replace the stored result.
    py::object held = py::reinterpret_borrow<py::object>(result);
    if (!OfType(held, type, type_name)) continue;
    if (PyList_Append(out.ptr(), held.ptr()) < 0) throw py::error_already_set();
  }
  // Cut after filtering, so the limit counts matching results only, and a positive one keeps the
  // oldest.
  return CutList(out, limit);
}

}  // namespace qo::mod::runtime::assessment
