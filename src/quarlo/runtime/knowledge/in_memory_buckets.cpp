// What the in-process knowledge stores share.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/in_memory_buckets.hpp"

#include <algorithm>
#include <climits>

#include "lib/knowledge/vector_search.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

py::handle Empty() {
  return qo::py::Once([] { return qo::py::Steal(PyDictProxy_New(py::dict().ptr())); });
}

std::size_t SliceEndOf(std::size_t n, py::handle top_k) {
  // The end of a slice [:top_k]: None keeps every entry, a negative -k all but the last k; a float,
  // a bool or text is refused naming it (1.5 entries is no slice end), past 64 bits the largest.
  const std::optional<long long> k = qo::py::ReadCount(top_k, "top_k", LLONG_MIN, true);
  if (!k) return n;
  const long long end = std::clamp<long long>(*k, PY_SSIZE_T_MIN, PY_SSIZE_T_MAX);
  return qo::knowledge::SliceEnd(n, static_cast<Py_ssize_t>(end));
}

std::string NamespaceKey(py::handle tenant) { return qo::py::Utf8(qo::mod::core::tenancy::ResolveTenant(tenant)); }

}  // namespace qo::mod::runtime::knowledge::storage_impl
