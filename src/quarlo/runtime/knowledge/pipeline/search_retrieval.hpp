// Planning and retrieval for the knowledge search pipeline: the request's sources and query vector,
// the query and retrieval plans, and the candidates per strategy label (through the fallback chain,
// the retrieval strategy, or the registered strategies by name).
//
// Concurrency: event loop thread, GIL held. The tasks suspend on the collaborators' awaitables.
#pragma once

#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// The tenant's sources: all of them for None, else the registered ones among the ids, in id order.
py::list ResolveSources(Search& s, py::handle source_ids, py::handle tenant);

// The request's own vector, else the embedder's vector of `query` (or of the request's query when
// `query` is empty), else None.
Task<py::object> ResolveQueryEmbedding(py::object self, py::object request, py::object query);

// The query planner's plan, with the request's strategy, sources and max_chunks (as "top_k")
// written into its planning context.
Task<py::object> QueryPlanning(py::object self, py::object request);

// The retrieval planner's execution plan for the registered strategies and the policy, with
// metadata "explicit_strategies".
Task<py::object> RetrievalPlanning(py::object self, py::object plan);

// One call of the fallback chain: {"fallback": candidates}, or {} when it gives None.
Task<py::object> RetrieveWithFallback(py::object self, py::object request, py::object plan);

// One RetrievalRequest to the retrieval strategy: {strategy_used: candidates}.
Task<py::object> RetrieveWithStrategy(py::object self, py::object request, py::object plan);

// The registered strategies by name: the plan's explicit list, or the request's one strategy.
Task<py::object> RetrieveLegacy(py::object self, py::object request, py::object exec_plan, py::object knowledge_plan);

// The candidates per strategy label, through the fallback chain, else the retrieval strategy, else
// the strategy registry.
Task<py::object> MultiRetrieve(py::object self, py::object request, py::object exec_plan, py::object knowledge_plan);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
