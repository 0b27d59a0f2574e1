// Retrieved candidates as the ranking kernels of lib/rag/fusion.hpp take them: the lists of a
// per-provider mapping flattened, each candidate with its identity key (its document_id when present
// and not empty, else the candidate object itself), its score and, for scaling, its source id.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::rag::candidates {

struct Flattened {
  std::vector<pybind11::object> items;
  std::vector<int32_t> keys;    // identity keys, numbered in order of first appearance
  std::vector<double> scores;
  std::vector<size_t> starts;   // offset of each list
  size_t num_keys = 0;
};

// Appends the candidates of `list` as one more list.
void AddList(Flattened& out, pybind11::handle list, pybind11::dict& doc_keys,
             std::unordered_map<PyObject*, int32_t>& object_keys);

// The lists of a mapping's values, in the mapping's order.
Flattened FlattenMapping(pybind11::handle mapping);

// One list.
Flattened FlattenList(pybind11::handle list);

// The source ids of `items`, numbered by first appearance.
std::vector<int32_t> SourceKeys(const std::vector<pybind11::object>& items);

// candidate.score = value.
void SetScore(pybind11::handle candidate, double value);

}  // namespace qo::mod::rag::candidates
