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
// Past kQuietItems candidates the walks over them let waiting threads have the GIL (GilTurns, a
// turn a candidate): when a turn does let the GIL go (another thread waits), every candidate read so
// far is held just before, as before a step that runs Python code, since a turn runs other threads'
// code, and each one read after it. A turn that finds nobody waiting holds nothing. Past
// kKernelItems the kernels over the read values run without the GIL, the candidates held first.
// A result list of many candidates is made once its candidates are picked, with no step in between.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/gil_turns.hpp"

namespace qo::mod::rag::candidates {

struct Flattened {
  std::vector<PyObject*> items;  // borrowed: from the caller's lists until `held`, then held in `alive`
  std::vector<int32_t> keys;     // identity keys, numbered in order of first appearance
  std::vector<double> scores;
  std::vector<size_t> starts;    // offset of each list
  size_t num_keys = 0;
  std::vector<pybind11::object> alive;  // the lists, values read by attribute, and the held candidates
  bool held = false;                    // every candidate of `items` is held in `alive`
  size_t expected = 0;                  // the candidates the lists' lengths announced
  qo::py::GilTurns turns;

  // Candidates a walk reads in one step with the GIL held (some 100 microseconds at most).
  static constexpr size_t kQuietItems = 4096;
  // Candidates the kernels rank in one step with the GIL held (well under a millisecond).
  static constexpr size_t kKernelItems = 16384;

  // Holds every candidate of `items`. REQUIRES: no Python code has run since they were read (the
  // caller's lists still hold them). Does nothing once held.
  void Hold();

  // A unit of a walk over many candidates: a step of `turns`, which holds them (once) if it lets
  // the GIL go.
  void Step() {
    if (items.size() < kQuietItems) return;
    auto hold = [this] { Hold(); };
    turns.Step(hold);
  }
  // Whether the walks over the candidates take turns.
  bool Large() const { return items.size() >= kQuietItems; }
};

// `fn()`, with the GIL let go (the candidates held first) when `flat` is large enough for the
// kernel to be worth it; `fn` reads and writes C++ values only.
template <class Fn>
auto Kernel(Flattened& flat, Fn&& fn) {
  if (flat.items.size() < Flattened::kKernelItems) return fn();
  flat.Hold();
  qo::py::ReleasedGil released;
  return fn();
}

// A new list of the candidates of `flat` at `at(0)`, ..., `at(n - 1)`, a step of the walk each,
// `each(i)` called first (a score written). Where a step may run other code (a turn, or a score
// written by attribute), the candidates are picked first and the list made and filled after the
// last step: a list with empty places found meanwhile (gc.get_objects) would crash its reader.
// Otherwise its places are filled in turn.
template <class At, class Each>
pybind11::list NewList(Flattened& flat, size_t n, At&& at, Each&& each) {
  if (!flat.held && !flat.Large()) {
    pybind11::list out(static_cast<Py_ssize_t>(n));
    for (size_t i = 0; i < n; ++i) {
      each(i);
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(flat.items[at(i)]));
    }
    return out;
  }
  // Each picked candidate stays alive to the end: the caller's list holds it while no other code
  // has run, `flat` from the first step that let any run.
  std::vector<PyObject*> picked;
  picked.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    flat.Step();
    each(i);
    picked.push_back(flat.items[at(i)]);
  }
  // Made with the collector off: a collection the allocation started could run finalisers' code
  // while the picked candidates are still borrowed.
  const int collecting = PyGC_Disable();
  PyObject* made = PyList_New(static_cast<Py_ssize_t>(n));
  if (collecting) PyGC_Enable();
  if (made == nullptr) throw pybind11::error_already_set();
  pybind11::list out = pybind11::reinterpret_steal<pybind11::list>(made);
  for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(picked[i]));
  return out;
}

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
