// The memory side of the service container (module quarlo.core.container): the memory backend's
// option split, the component resolvers (embedder, strategy, reranker, planner, summarizer, PII
// detector, selection gate), the nine pipeline factories, the memory runtime assembly, the graph's
// record source and the backend feedback store, the unread-option report, and the container's two
// builders for the memory backend and the community store.
//
// Every factory is synchronous, keeps no state and takes no lock: the container builds each product
// once, on the thread that first asks for it (the event loop's). The only module state that changes
// after load is the set of option keys already reported (`_WARNED_UNREAD_OPTIONS`).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// Adds the memory functions, constants and classes to the module `m`, and the builders
// `_build_memory_backend` and `_build_community_store` to the class `container_cls`.
void BindContainerMemory(py::module_& m, py::handle container_cls);

}  // namespace qo::mod::core
