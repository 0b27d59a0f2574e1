// The policy managers' shared count core (see policy_counts.hpp).
#include "quarlo/runtime/assessment/policy_counts.hpp"

namespace qo::mod::runtime::assessment {

// A miss returns 0 without adding an entry. An id that cannot be hashed raises instead of counting
// as 0.
Py_ssize_t CountOf(const PolicyCounts& self, py::handle execution_id) {
  PyObject* found = PyDict_GetItemWithError(self.counts.ptr(), execution_id.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return 0;
  }
  return PyLong_AsSsize_t(found);  // own number: a count this policy keeps
}

// The first run stores 1, and a stored 2 becomes 3.
void RecordRun(PolicyCounts& self, py::handle execution_id) {
  py::int_ next(CountOf(self, execution_id) + 1);
  if (PyDict_SetItem(self.counts.ptr(), execution_id.ptr(), next.ptr()) < 0) throw py::error_already_set();
}

void ResetCounts(PolicyCounts& self, py::handle execution_id) {
  if (execution_id.is_none()) {
    // Emptied in place, so a map already handed out by the count view stays the live one.
    PyDict_Clear(self.counts.ptr());
    return;
  }
  // The None default makes resetting an unknown id harmless.
  self.counts.attr("pop")(execution_id, py::none());
}

}  // namespace qo::mod::runtime::assessment
