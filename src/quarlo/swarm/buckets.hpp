// The swarm's per-tenant state buckets, for the swarm components in C++: the same rules as
// quarlo.swarm.buckets (open_bucket / read_bucket).
//
// Concurrency: event loop thread, GIL held. Neither call suspends: the namespace count and the store
// happen with no other task in between, so two openers never both take the last place.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::swarm {
namespace py = pybind11;

// The bucket of the tenant's namespace in `buckets` (a mapping changed in place), made with
// `factory()` when missing. A namespace other than the default one is refused with SwarmCapacityError
// (resource: `resource` + " namespace") when `max_namespaces` is set, not 0, and as many such
// namespaces exist. Raises resolve_tenant's TypeError / ValueError.
py::object OpenBucket(py::handle buckets, py::handle tenant, py::handle factory, py::handle max_namespaces,
                      py::handle resource);

// The stored bucket of the tenant's namespace, or `empty` (not stored): a null object when `empty`
// is null and nothing is stored.
py::object ReadBucket(py::handle buckets, py::handle tenant, py::handle empty);

// Whether `cap` caps anything: it is not None and is true (0 and None: no cap).
inline bool CapSet(py::handle cap) { return !cap.is_none() && qo::py::Truthy(cap); }

// SwarmCapacityError(resource, cap) when `held` has reached the set cap `cap` (held >= cap by
// Python's comparison, whose errors propagate). REQUIRES: CapSet(cap).
inline void RefuseAtCap(Py_ssize_t held, py::handle cap, py::handle resource) {
  py::int_ count(held);
  const int full = PyObject_RichCompareBool(count.ptr(), cap.ptr(), Py_GE);
  if (full < 0) throw py::error_already_set();
  if (full == 1) qo::py::Raise(qo::py::Imported(qo::py::ImportName::kSwarmCapacityError), resource, cap);
}

// The tenant's dict in `buckets`, a new empty one stored when missing (OpenBucket's cap and errors).
inline py::object OpenDictBucket(py::handle buckets, py::handle tenant, py::handle max_namespaces,
                                 py::handle resource) {
  static PyObject* const factory = reinterpret_cast<PyObject*>(&PyDict_Type);
  return OpenBucket(buckets, tenant, factory, max_namespaces, resource);
}

// The tenant's stored dict in `buckets`, or a new empty one that is not stored.
inline py::object ReadDictBucket(py::handle buckets, py::handle tenant) {
  py::object found = ReadBucket(buckets, tenant, py::handle());
  return found ? found : py::dict();
}

}  // namespace qo::mod::swarm
