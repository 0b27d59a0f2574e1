// The knowledge search pipeline's result building: the hits made from the selected candidates,
// their citations, the token budget, the context and the result record.
//
// Concurrency: event loop thread, GIL held. BuildContext suspends on the context builder.
#pragma once

#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// A new KnowledgeChunk with the candidate's score and a "retrieval" metadata entry (score,
// strategy, legs).
py::object MaterializeChunk(py::handle candidate);

// Sets each chunk's citation from the citation generator; the chunks.
py::object Cite(Search& s, py::handle chunks, py::handle citation_format);

// The packager's (kept chunks, tokens used).
py::object ApplyBudget(Search& s, py::handle chunks, py::handle budget);

// The context builder's output for the returned chunks.
Task<py::object> BuildContext(py::object self, py::object chunks, py::object request, py::object latency_ms,
                              py::object reranker_used);

// The KnowledgeSearchResult of a search of `r`.
py::object NewResult(py::object chunks, py::object sources, const Request& r, py::object tokens_used,
                     py::object reranker_used, double latency_ms, py::object metadata);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
