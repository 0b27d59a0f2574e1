// The memory components the service container's options select (module quarlo.core.container):
// embedder, retrieval strategy, reranker, planner, summarizer, PII detector and selection gate, the
// memory metrics, and the instrumented wrapper every pipeline gets.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;

inline constexpr const char* kDefaultCrossEncoderModel = "cross-encoder/ms-marco-MiniLM-L-6-v2";

py::object ResolveEmbedder(py::object options);
py::object ResolveStrategy(py::object options, py::object embedder);
py::object ResolveReranker(py::object options, py::object embedder);
py::object ResolvePlanner(py::object options);
py::object ResolveSummarizer(py::object options);
py::object ResolvePiiDetector(py::object options);
py::object ResolveSelector(py::object options);
py::object CreateMemoryMetrics();
// An InstrumentedPipeline around `pipeline`.
py::object Instrument(py::object pipeline, py::object metrics, py::object collector);

}  // namespace qo::mod::core::container_memory
