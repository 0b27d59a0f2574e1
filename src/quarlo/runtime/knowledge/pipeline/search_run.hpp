// One run of the knowledge search pipeline, its stages in order: the result cache, the request
// checks, planning and retrieval, fusion, reranking, post-processing, selection, citation, the
// token budget and the context; then the result, its observability record, the cache write and the
// completion event (or the failure and its event).
//
// Concurrency: event loop thread, GIL held. Suspends on the collaborators' awaitables and, between
// stages, for a loop pass when the thread's slice is spent; keeps no per-search state in the pipeline.
#pragma once

#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// `self.execute(request)`: a PipelineResult holding the KnowledgeSearchResult or the error text.
// Ordinary errors from validation on become a failure result after the failure event;
// cancellation, and errors while the cache is read or a failure is reported, reach the caller.
Task<py::object> Execute(py::object self, py::object request);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
