// Retrieved candidates as the ranking kernels of lib/rag/fusion.hpp take them: the lists of a
// per-provider mapping flattened, each candidate with its identity key (its document_id when present
// and not empty, else the candidate object itself), its score and, for scaling, its source id.
// RetrievalCandidate records are read and written in their slots; other objects by attribute.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::rag::candidates {

struct Flattened {
  std::vector<PyObject*> items;  // borrowed: held by the caller's lists, or by `alive`
  std::vector<int32_t> keys;     // identity keys, numbered in order of first appearance
  std::vector<double> scores;
  std::vector<size_t> starts;    // offset of each list
  size_t num_keys = 0;
  std::vector<pybind11::object> alive;  // values read by attribute, and lists made from other iterables
};

// The lists of a mapping's values, in the mapping's order. REQUIRES: the caller's lists are neither
// changed nor dropped while the result is used.
Flattened FlattenMapping(pybind11::handle mapping);

// One list, with the same requirement.
Flattened FlattenList(pybind11::handle list);

// Whether the candidates of `items` at `indexes` come from more than one source id (== by the host's
// rules); reads only as far as the first source that differs from the first one.
bool SeveralSources(const std::vector<PyObject*>& items, const std::vector<size_t>& indexes);

// candidate.score = value.
void SetScore(PyObject* candidate, double value);

}  // namespace qo::mod::rag::candidates
