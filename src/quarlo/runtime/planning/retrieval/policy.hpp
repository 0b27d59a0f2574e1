// The source selection policy record of quarlo.runtime.planning.retrieval.policy.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::retrieval::policy {

struct SourceSelectionPolicy {
  pybind11::object allowed_providers, blocked_providers, provider_weights, min_score, max_providers, provider_top_k;
};

}  // namespace qo::mod::runtime::planning::retrieval::policy
