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

// Makes, before any runtime is built (the engine's start), the checks the builders make of what
// they read, so that a misspelt key or an unusable value stops the start rather than a first
// request: the unread keys of knowledge.options, prediction.options and the swarm section
// (ConfigValidationError naming them and the keys that are read), the numbers of memory.options and
// knowledge.options (ConfigValidationError naming the key and what it takes), and the values the
// builders refuse in their own words (the prediction store, the swarm settings, the promotable
// memory types). The keys of memory.options are checked only for a backend the configuration names
// (not for one installed with use_memory_backend or a registered MemoryBackend service), and only
// when its class can be resolved now.
void CheckConfiguredOptions(py::object self);

}  // namespace qo::mod::core::container_memory
