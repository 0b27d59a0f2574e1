// The in-process knowledge stores for the modules that write to them from C++ (the ingest
// pipeline): a write to an exact built-in store made at once, without the awaitable its Python
// operation would hand back (the operation does all its work in one step either way).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {
namespace py = pybind11;

// store(key, value, metadata, tenant=tenant) of `store` when it is exactly InMemoryContentStore or
// InMemoryVectorStore (not a subclass), with that operation's effects and errors; false, with
// nothing done, for any other object.
bool StoreAtOnce(py::handle store, py::handle key, py::handle value, py::handle metadata, py::handle tenant);

}  // namespace qo::mod::runtime::knowledge::storage_impl
