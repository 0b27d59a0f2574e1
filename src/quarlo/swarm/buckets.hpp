// The swarm's per-tenant state buckets, for the swarm components in C++: the same rules as
// quarlo.swarm.buckets (open_bucket / read_bucket).
//
// Concurrency: event loop thread, GIL held. Neither call suspends: the namespace count and the store
// happen with no other task in between, so two openers never both take the last place.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::swarm {
namespace py = pybind11;

// The bucket of the tenant's namespace in `buckets` (a mapping changed in place), made with
// `factory()` when missing. A namespace other than the default one is refused with SwarmCapacityError
// (resource: `resource` + " namespace") when `max_namespaces` is set, not 0, and as many such
// namespaces exist. Raises resolve_tenant's TypeError / ValueError.
py::object OpenBucket(py::handle buckets, py::handle tenant, py::handle factory, py::handle max_namespaces,
                      py::handle resource);

// The stored bucket of the tenant's namespace, or `empty` (not stored).
py::object ReadBucket(py::handle buckets, py::handle tenant, py::handle empty);

}  // namespace qo::mod::swarm
