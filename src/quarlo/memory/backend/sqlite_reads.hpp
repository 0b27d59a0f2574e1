// The SQLite memory store's record reads (module quarlo.memory.backend.sqlite): point reads, scans
// of a tenant's records, counts and the list of tenants, and the scan arguments the other reads
// (scoring candidates, blended rankings) share. A read whose caller is cancelled while it waits for
// the store gives it up.
//
// Concurrency: event loop thread, GIL held; the statements run on a worker thread under the store's
// lock (a point read on this thread when the lock is free at once).
#pragma once

#include "lib/memstore/store.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

// The ISO 8601 text of parse_temporal_bound(value), or None.
py::object NormalizeTemporalBound(py::handle value);

// The scan of the store's records that a query with these filters reads.
qo::memstore::ScanArgs ScanArgsOf(py::handle tenant, py::handle types, py::handle after, py::handle before,
                                  py::handle within_days, py::handle limit, py::handle user);

qo::py::Task<py::object> Get(py::object self, py::object id, py::object tenant);
qo::py::Task<py::object> GetBatch(py::object self, py::object ids);
qo::py::Task<py::object> Query(py::object self, py::object tenant, py::object types, py::object after,
                               py::object before, py::object within_days, py::object limit, py::object user);
qo::py::Task<py::object> Count(py::object self, py::object tenant);
qo::py::Task<py::object> Entries(py::object self, py::object tenant);
qo::py::Task<py::object> RelationshipEntries(py::object self, py::object tenant);
qo::py::Task<py::object> Tenants(py::object self);

}  // namespace qo::mod::memory::backend::sqlite
