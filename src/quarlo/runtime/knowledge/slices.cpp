// The slicing helpers of the knowledge package.
#include "quarlo/runtime/knowledge/slices.hpp"

#include <algorithm>

namespace qo::mod::runtime::knowledge {

qo::py::PyAwaiter SlicePass() {
  thread_local qo::py::LoopSlicer slicer [[gnu::tls_model("initial-exec")]];
  return slicer.Pass();
}

qo::py::Task<void> Release(py::object list) {
  if (!PyList_CheckExact(list.ptr()) || Py_REFCNT(list.ptr()) != 1) co_return;
  constexpr Py_ssize_t kSlice = 32;  // freeing 32 records takes a few microseconds
  for (Py_ssize_t n = PyList_GET_SIZE(list.ptr()); n > 0; n = PyList_GET_SIZE(list.ptr())) {
    if (PyList_SetSlice(list.ptr(), std::max<Py_ssize_t>(0, n - kSlice), n, nullptr) != 0) {
      throw py::error_already_set();
    }
    co_await SlicePass();
  }
}

}  // namespace qo::mod::runtime::knowledge
