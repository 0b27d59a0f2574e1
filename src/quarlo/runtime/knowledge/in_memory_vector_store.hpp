// The in-process vector store of the knowledge runtime. It keeps its vectors in C++ (with their
// norms, computed once) next to the metadata objects, so a search scores without touching Python; a
// large search runs on a worker thread over a snapshot of shared, immutable vectors (without a
// filter: of the bucket's blocks of 8-bit coded rows, screened before the best rows are scored
// exactly). Large unfiltered searches that wait for the worker at the same time run together: one
// pass over the codes serves every query of a snapshot.
//
// Concurrency: event loop thread, GIL held. No operation but a large search suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace py = pybind11;

// Binds InMemoryVectorStore, registered with `base`.
void BindVectorStore(py::module_& m, py::handle base);

// True when `store` is exactly InMemoryVectorStore (not a subclass).
bool IsExactVectorStore(py::handle store);

// The store's `store` operation. REQUIRES: IsExactVectorStore(self).
py::object VectorStoreStore(py::handle self, py::handle key, py::handle value, py::handle metadata,
                            py::handle tenant);

}  // namespace qo::mod::runtime::knowledge::storage_impl
