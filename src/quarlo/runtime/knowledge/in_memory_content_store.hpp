// The in-process content store of the knowledge runtime. It keeps each tenant's values in bucket
// order in C++ (slots in bucket order and a map from key to slot, both grown a block or a shard at a
// time), so a bucket of 100,000 chunks never grows in one long step, with a BM25 index per tenant
// kept in step with the chunks it holds; its private bucket reads give dict snapshots.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace py = pybind11;

// Binds InMemoryContentStore, registered with `base`.
void BindContentStore(py::module_& m, py::handle base);

// The store's `store` operation. REQUIRES: IsExactContentStore(self).
py::object ContentStoreStore(py::handle self, py::handle key, py::handle value, py::handle metadata,
                             py::handle tenant);

}  // namespace qo::mod::runtime::knowledge::storage_impl
