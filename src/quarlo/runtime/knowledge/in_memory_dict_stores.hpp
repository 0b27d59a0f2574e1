// The in-process metadata and binary stores of the knowledge runtime: one Python dict per tenant
// namespace, held whole (insertion order, a replaced key keeps its place, a deleted and re-stored
// key goes to the end); reads hand out the stored objects themselves.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace py = pybind11;

// Binds InMemoryMetadataStore, registered with `base`.
void BindMetadataStore(py::module_& m, py::handle base, const char* doc);

// Binds InMemoryBinaryStore, registered with `base`.
void BindBinaryStore(py::module_& m, py::handle base, const char* doc);

}  // namespace qo::mod::runtime::knowledge::storage_impl
