// The retrieval policy of the knowledge search pipeline, read by name (a map's entries or an
// object's fields), and the settings the phases take from it when the request leaves them open.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// The policy reduced to a map for the retrieval planner: a record's public fields in a new map, a
// map itself, anything else (or none) a new empty map.
py::dict PolicyMap(py::handle policy);

// The distinct non-empty names of the policy's default_strategy and fallback_strategies, in order.
py::list ObjectPolicyStrategies(py::handle policy);

// The request's similarity threshold, else the policy's (as a float), else 0.5.
py::object EffectiveThreshold(Search& s, const Request& r);

// The policy's fusion setting, or None.
py::object ResolveFusion(Search& s);

// The request's reranker, else the policy's (None when it is disabled), else the default.
py::object ResolveReranker(Search& s, const Request& r);

// The policy's max_chunks_per_source as an int, or None.
py::object EffectiveMaxPerSource(Search& s);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
