// What the in-process knowledge stores share.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/in_memory_buckets.hpp"

#include "lib/knowledge/vector_search.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

py::handle Empty() {
  return qo::py::Once([] { return qo::py::Steal(PyDictProxy_New(py::dict().ptr())); });
}

std::size_t SliceEndOf(std::size_t n, py::handle top_k) {
  if (top_k.is_none()) return n;
  // A float is read as a count: NaN refused naming it, an infinity past every count.
  if (PyFloat_Check(top_k.ptr())) return SliceEndOf(n, qo::py::CountOf(top_k, "top_k"));
  Py_ssize_t k = PyNumber_AsSsize_t(top_k.ptr(), PyExc_OverflowError);
  if (k == -1 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      return qo::py::Truthy(top_k.attr("__gt__")(py::int_(0))) ? n : 0;
    }
    throw py::error_already_set();
  }
  return qo::knowledge::SliceEnd(n, k);
}

std::string NamespaceKey(py::handle tenant) { return qo::py::Utf8(qo::mod::core::tenancy::ResolveTenant(tenant)); }

}  // namespace qo::mod::runtime::knowledge::storage_impl
