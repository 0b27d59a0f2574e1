// The memory factories of the service container (module quarlo.core.container): the default
// backend, the memory graph and its record source over a backend, the backend feedback store, the
// nine instrumented pipelines and the memory runtime that registers them.
//
// Every factory is synchronous, keeps no state and takes no lock: the container builds each product
// once, on the thread that first asks for it (the event loop's).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/async.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;

// The memory graph's record source over one backend (the class _RecordSource).
struct RecordSource {
  py::object backend;
};

// The tenant's records from the backend: relationship_entries when it has it, else entries.
qo::py::Task<py::object> LoadRecords(py::object self, py::object tenant);

// The feedback pipeline's store over a backend that keeps feedback (the class _BackendFeedbackStore).
struct BackendFeedbackStore {
  py::object backend;
};

qo::py::Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant);
qo::py::Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit);

py::object CreateMemoryBackend();
py::object CreateMemoryGraph(py::object backend);
py::object CreateStorePipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                               py::object options, py::object embedder);
py::object CreateUpdatePipeline(py::object backend, py::object metrics, py::object collector, py::object options,
                                py::object embedder);
py::object CreateDeletePipeline(py::object backend, py::object graph, py::object metrics, py::object collector);
py::object CreateArchivePipeline(py::object backend, py::object metrics, py::object collector);
py::object CreateRestorePipeline(py::object backend, py::object metrics, py::object collector, py::object options);
py::object CreateNavigatePipeline(py::object backend, py::object metrics, py::object collector);
py::object CreateSearchPipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                                py::object options, py::object embedder, py::object selector);
py::object CreateFeedbackPipeline(py::object backend, py::object metrics, py::object collector);
// The frozenset of MemoryType members named by the values in `raw` (members or their value texts).
py::object ParsePromotableTypes(py::object raw);
py::object CreateConsolidatePipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                                     py::object options);
py::object CreateMemoryRuntime(py::object backend, py::object store, py::object search, py::object update,
                               py::object remove, py::object archive, py::object restore, py::object feedback,
                               py::object consolidate, py::object navigate, py::object metrics,
                               py::object collector);

}  // namespace qo::mod::core::container_memory
