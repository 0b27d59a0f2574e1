// The nodes of the in-memory checkpoint store's snapshots (snapshot.hpp), shared by the files of its
// steps: snapshot.cpp makes a snapshot and lets one go, snapshot_build.cpp builds one back.
//
// Concurrency: GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarlo/runtime/workflow/snapshot.hpp"

namespace qo::mod::runtime::workflow::snapshot {

// The keys of a dict node, in the dict's order (strong references), shared by successive nodes.
struct KeyList {
  uint32_t refs = 1;
  Arena* arena;
  std::size_t cost;
  std::vector<PyObject*> keys;
  KeyList(Arena* a, std::vector<PyObject*> k);
  // Takes the keys as held (a reference of the list's own, or, for a key of a type the collector
  // walks, a use of the arena's: HoldKey in snapshot.cpp), whose leaves cost `leaf_cost` (LeafCost summed).
  struct Owned {};
  KeyList(Arena* a, std::vector<PyObject*> owned, std::size_t leaf_cost, Owned);
  ~KeyList();
};

struct Node {
  enum class Kind : uint8_t { kDict, kPatch, kList, kTuple, kSet, kHeld };
  Kind kind;
  uint8_t depth = 0;  // kPatch: patches between this node and a full dict
  bool twice = false;  // a walk placed it at two places of one snapshot (one container met twice)
  uint32_t refs = 1;
  Arena* arena;
  std::size_t cost = 0;
  KeyList* keys = nullptr;  // kDict, kPatch
  union {
    Node* prev;      // kPatch: the node patched (one reference)
    PyObject* held;  // kHeld: the arena holds the reference
  };
  std::vector<Value> vals;   // kDict: by key position; kList, kTuple: the items; kSet: the members in the
                             // set's order; kPatch: the new values
  std::vector<uint32_t> at;  // kPatch: the key position of each of `vals`

  Node(Kind k, Arena* a) : kind(k), arena(a), prev(nullptr) {}
  ~Node();
};

namespace internal {

// The values of a dict node by key position (a patch laid over the nodes it patches).
inline void Materialise(const Node* n, std::vector<const Value*>& out) {
  if (n->kind == Node::Kind::kPatch) {
    Materialise(n->prev, out);
    for (std::size_t j = 0; j < n->vals.size(); ++j) out[n->at[j]] = &n->vals[j];
    return;
  }
  out.resize(n->vals.size());
  for (std::size_t i = 0; i < n->vals.size(); ++i) out[i] = &n->vals[i];
}

inline bool IsDictNode(const Node* n) {
  return n != nullptr && (n->kind == Node::Kind::kDict || n->kind == Node::Kind::kPatch);
}

}  // namespace internal

}  // namespace qo::mod::runtime::workflow::snapshot
