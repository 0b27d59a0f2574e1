// The swarm's per-tenant state buckets, for the swarm components in C++: the same rules as
// quarlo.swarm.buckets (open_bucket / read_bucket).
//
// Concurrency: event loop thread, GIL held. Neither call suspends: the namespace count and the store
// happen with no other task in between, so two openers never both take the last place.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/stepped_dict.hpp"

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

// A component's per-tenant tables of a caller's data that it keeps for long and never hands out (a
// consensus engine's proposals and ballots, a runtime's open requests): each namespace's table a
// qo::py::SteppedDict, which grows a few entries an insertion where a dict moves every entry in the
// one that outgrows it. The namespaces keep their creation order; none is ever removed.
class SteppedBuckets {
 public:
  SteppedBuckets() = default;
  SteppedBuckets(const SteppedBuckets&) = delete;
  SteppedBuckets& operator=(const SteppedBuckets&) = delete;
  SteppedBuckets(SteppedBuckets&&) = default;

  // The table of the namespace `ns` (resolve_tenant's result), or null.
  qo::py::SteppedDict* In(py::handle ns);
  // The tenant's table, or null. Raises resolve_tenant's TypeError / ValueError.
  qo::py::SteppedDict* Read(py::handle tenant);
  // The tenant's table, made when missing under OpenBucket's cap (`max_namespaces`, `resource`).
  qo::py::SteppedDict& Open(py::handle tenant, py::handle max_namespaces, py::handle resource);
  // The table of the namespace `ns`, made when missing (no cap).
  qo::py::SteppedDict& OpenIn(py::handle ns);
  // The value filed under `key` in the tenant's table (a reference of its own), or null; a key that
  // cannot be hashed raises whether or not the tenant has a table, as a lookup in an empty dict does.
  py::object Find(py::handle tenant, py::handle key);
  // A new list of the tenant's values in filing order (empty without a table).
  py::list Values(py::handle tenant);
  // A new map of every namespace, in creation order, to a new set of its table's keys, each by its
  // text (an exact str) as the index and the tables match them.
  py::dict KeySets();

  int Traverse(visitproc visit, void* arg) const;
  // The collector's clear: every table let go at once, the namespaces kept (they hold only strs).
  void Clear();

 private:
  py::dict index_;  // namespace (its text as an exact str: ExactText) -> position in `tables_`
  std::deque<py::object> names_;  // the same texts, in creation order
  std::deque<qo::py::SteppedDict> tables_;  // a deque: a table never moves while others are made
};

}  // namespace qo::mod::swarm
