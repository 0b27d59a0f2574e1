// The service container's builders for the memory backend and the community store (module
// quarlo.core.container), installed on the container class as _build_memory_backend and
// _build_community_store.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;

// The community store's path beside the graph database: its stem, "_communities" and its suffix.
py::object DeriveCommunityDbPath(py::object graph_db_path);

// The container's memory backend: the configured one, else a registered MemoryBackend service when
// memory.backend names it, else a new InMemoryBackend.
py::object BuildMemoryBackend(py::object self);

// A SqliteCommunityStore beside knowledge.options['graph_db_path'] when it is set, else a new
// InMemoryCommunityStore.
py::object BuildCommunityStore(py::object self);

}  // namespace qo::mod::core::container_memory
