// Retrieved candidates as the ranking kernels of lib/rag/fusion.hpp take them: the lists of a
// per-provider mapping flattened, each candidate with its identity key (its document_id when present
// and not empty, else the candidate object itself), its score and, for scaling, its source id.
// RetrievalCandidate records are read and written in their slots; other objects by attribute.
//
// The candidates stay the caller's lists' while no Python code runs: a list of records whose
// document_id is None or a str and whose score is a float is read and written in place, without a
// reference per candidate. Before the first step that can run Python code (a read by attribute, a
// key's __hash__ or __eq__, a score's __float__, a source id's __eq__), every candidate read so far is
// held, and each one read after it: the user's code may then empty the very lists being read.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::rag::candidates {

struct Flattened {
  std::vector<PyObject*> items;  // borrowed: from the caller's lists until `held`, then held in `alive`
  std::vector<int32_t> keys;     // identity keys, numbered in order of first appearance
  std::vector<double> scores;
  std::vector<size_t> starts;    // offset of each list
  size_t num_keys = 0;
  std::vector<pybind11::object> alive;  // the lists, values read by attribute, and the held candidates
  bool held = false;                    // every candidate of `items` is held in `alive`

  // Holds every candidate of `items`. REQUIRES: no Python code has run since they were read (the
  // caller's lists still hold them). Does nothing once held.
  void Hold();
};

// The lists of a mapping's values, in the mapping's order. REQUIRES: no Python code runs while the
// result is used but through the calls below, which hold the candidates first.
Flattened FlattenMapping(pybind11::handle mapping);

// One list, with the same requirement.
Flattened FlattenList(pybind11::handle list);

// Whether the candidates of `flat` at `indexes` come from more than one source id (== by the host's
// rules); reads only as far as the first source that differs from the first one.
bool SeveralSources(Flattened& flat, const std::vector<size_t>& indexes);

// flat.items[i].score = value.
void SetScore(Flattened& flat, size_t i, double value);

}  // namespace qo::mod::rag::candidates
