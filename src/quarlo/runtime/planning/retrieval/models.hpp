// The retrieval plan records of quarlo.runtime.planning.retrieval.models, for the planners that
// build them.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::retrieval::models {

struct ProviderPlan {
  pybind11::object provider_id, query, embedding, top_k, filters, timeout, metadata, tenant, budget;
};

struct RetrievalExecutionPlan {
  pybind11::object providers, fusion, reranker, top_k, timeout, budget, metadata, tenant;
};

}  // namespace qo::mod::runtime::planning::retrieval::models
