// The knowledge search pipeline's result cache: the key of a search and the copies of a result
// that the cache keeps and hands out.
//
// Cached results are keyed by the query, the sources, the strategy and the tenant under the
// tenant's query prefix (so tenant invalidation drops them), extended with a digest of every other
// request field that shapes the result (limits, budget, reranker, filters, threshold, citation
// settings, the planning context, a supplied vector): two searches that differ in any of them never
// share an entry. The cache keeps a copy of the result and each hit hands out another, so what one
// caller edits in its result never reaches the next.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// The cache key of a search of `r`.
py::object CacheKey(const Request& r);

// A copy of a KnowledgeSearchResult for the cache or one of its hits; any other value is shared.
py::object CopyCached(py::handle cached);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
