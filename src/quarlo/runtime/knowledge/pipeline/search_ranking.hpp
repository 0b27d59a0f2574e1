// Ranking for the knowledge search pipeline: the fusion of the per-strategy candidate lists, the
// reranker, the post-processing chain, and source and chunk selection.
//
// A source selection executor is handed views of the candidates that show each one's source id,
// provider and chunk metadata where the executor looks for them, beside the candidate's own fields.
//
// Concurrency: event loop thread, GIL held. Rerank and PostProcess suspend on the collaborators'
// awaitables.
#pragma once

#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// Reciprocal rank fusion with the setting's rrf_k (60).
py::object FuseRrf(py::handle results, py::handle fusion);

// Weighted fusion with the setting's weights per label.
py::object FuseWeighted(py::handle results, py::handle fusion);

// The best-score merge: one list as it is; else min-max normalised scores, the best per chunk id,
// first-met order.
py::object MergeMax(py::handle results);

// One list from the per-strategy lists: "rrf" or "weighted" fusion for two or more lists, else the
// best-score merge.
py::object MergeFusion(py::handle results, py::handle fusion);

// The registered reranker's order (top_k twice max_chunks); the candidates unchanged without one.
Task<py::object> Rerank(py::object self, py::object request, py::object candidates, py::object reranker);

// The post-processor's list; the same list without one.
Task<py::object> PostProcess(py::object self, py::object candidates);

// Through the source selection executor when there is one, else the source selector with the
// policy's cap per source.
py::object SourceSelection(Search& s, py::handle candidates);

// The first candidate of each chunk id, the best `max_chunks` by score (stable).
py::list ChunkSelection(Search& s, py::handle candidates, py::handle max_chunks_obj);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
