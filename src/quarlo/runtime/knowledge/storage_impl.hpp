// The in-process knowledge stores for the modules that write to them from C++ (the ingest
// pipeline): a write to an exact built-in store made at once, without the awaitable its Python
// operation would hand back (the operation does all its work in one step either way).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <optional>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {
namespace py = pybind11;

// store(key, value, metadata, tenant=tenant) of `store` when it is exactly InMemoryContentStore or
// InMemoryVectorStore (not a subclass), with that operation's effects and errors; false, with
// nothing done, for any other object.
bool StoreAtOnce(py::handle store, py::handle key, py::handle value, py::handle metadata, py::handle tenant);

// True when `store` is exactly InMemoryContentStore (not a subclass): its reads (get, the tenant's
// BM25 index) then run no code but the store's own.
bool IsExactContentStore(py::handle store);

// Whether a stored content value is soft-deleted: a chunk record, or a chunk map as the delete
// pipeline stores it, whose metadata holds a true "is_deleted".
bool MarkedDeleted(py::handle value);

// For a store that is exactly InMemoryContentStore, read in place (no awaitable, no call of the
// store's operations): the value it holds under `key` in the tenant's namespace, or a null object
// when it holds none, holds a soft-deleted one, or holds a chunk that belongs in its keyword index
// (neither deleted nor a parent) and is missing from it. nullopt for any other store.
std::optional<py::object> LiveContentAtOnce(py::handle store, py::handle key, py::handle tenant);

// Whether a store that is exactly InMemoryVectorStore holds an entry under `key` in the tenant's
// namespace; nullopt for any other store.
std::optional<bool> VectorHeldAtOnce(py::handle store, py::handle key, py::handle tenant);

// Frees the chunks of `source_id` that the delete pipeline marked deleted (chunk maps whose
// "source_id" equals it and whose metadata holds a true "is_deleted") from the tenant's bucket and
// keyword index, when `store` is exactly InMemoryContentStore; any other store keeps what it
// holds. A chunk stored again under the same key since it was read is left alone. The walk over the
// bucket gives the loop a pass between slices. The number of chunks freed.
qo::py::Task<std::size_t> PurgeDeletedChunks(py::object store, py::object source_id, py::object tenant);

// What `await store.all(tenant=tenant)` gives, for the pipelines that scan a tenant's content. For
// a store that is exactly InMemoryContentStore a large bucket's list is made a slice at a time, in
// bucket order, while the bucket keeps its keys (a value stored again under a key it holds is read
// as it stands when its slice is read); when a key comes or goes between slices, the list is made
// again at once from the bucket as it then stands. Any other store: its own `all`.
qo::py::Task<py::object> ContentValues(py::object store, py::object tenant);

}  // namespace qo::mod::runtime::knowledge::storage_impl
