// The query plan record of quarlo.runtime.planning.query.models, for the planners that build it.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::query::models {

struct QueryPlan {
  pybind11::object original, rewritten, intent, entities, concepts, sub_queries, confidence, metadata;
};

// A new QueryPlan.
pybind11::object NewPlan(pybind11::object original, pybind11::object rewritten, pybind11::object intent,
                         pybind11::object entities, pybind11::object concepts, pybind11::object sub_queries,
                         pybind11::object confidence, pybind11::object metadata);

}  // namespace qo::mod::runtime::planning::query::models
