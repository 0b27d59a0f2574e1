// The nine distribution strategies as C++: the seven scoring strategies rank candidates by one number
// through Pick; round robin rotates per set of candidate ids; random draws uniformly from an
// injectable generator.
//
// Concurrency: event loop thread, GIL held. `select` never suspends.
#pragma once

#include <utility>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::distribution {
namespace py = pybind11;

enum class DistKind { kCapability, kCost, kPriority, kLatency, kLoad, kAvailability, kConfidence, kRoundRobin, kRandom };

// The element of `candidates` with the smallest key (sign * score, organization_id), sign -1 when
// `largest`; the first of equal keys. `score` gives one float per candidate. Raises ValueError for an
// empty list.
py::object Pick(py::handle candidates, const std::function<double(py::handle)>& score, bool largest);

// A task's required capabilities taken as a set, with the membership tests eligibility and the
// capability strategy make against one organization's capabilities. When every required entry and
// every capability tested is an exact str, the tests compare hashes and texts directly; anything
// else goes through the set, so the answers are always those of Python's set operations.
class RequiredCapabilities {
 public:
  explicit RequiredCapabilities(py::handle required);
  bool empty() const { return PySet_GET_SIZE(set_.ptr()) == 0; }
  // Whether `capabilities` (an iterable) holds at least one required entry.
  bool SharedWith(py::handle capabilities) const;
  // The number of distinct required entries `capabilities` holds: len(required & set(capabilities)).
  std::size_t CountShared(py::handle capabilities) const;
  const py::set& set() const { return set_; }

 private:
  py::set set_;
  std::vector<std::pair<PyObject*, Py_hash_t>> texts_;  // the entries, when all are exact strs
  bool all_text_ = true;
};

// Whether an organization's status equals the text "active" (OrganizationStatus.ACTIVE is such a
// text). Statuses are mostly the enumeration's members, so the last object found equal and the last
// found unequal are remembered (only str instances whose comparison is str's own).
bool IsActiveStatus(py::handle status);

// load < limit, as Python compares them (ints of C size compared in C).
bool BelowLimit(py::handle load, py::handle limit);

// The load strategy's score: current_load / max(max_concurrent, 1).
double LoadRatio(py::handle org);

// Binds the strategy class of `kind` into `m` as `class_name`.
void BindDistributionStrategy(py::module_& m, DistKind kind, const char* class_name);

}  // namespace qo::mod::swarm::distribution
