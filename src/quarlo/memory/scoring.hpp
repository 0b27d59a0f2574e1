// What other memory modules use of quarlo.memory.scoring's built-in composite scorer: fit and
// score_many of a whole candidate list without holding the event loop.
//
// Concurrency: event loop thread, GIL held; the keyword statistics are fitted on a worker thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::scoring {
namespace py = pybind11;

// True when `scorer` is exactly the built-in CompositeScorer (not a subclass).
bool IsBuiltinComposite(py::handle scorer);

// The signals and total of one entry, as score() computes them.
struct EntryScore {
  double entity = 0.0, concept_ = 0.0, keyword = 0.0, recency = 0.0, total = 0.0, boost = 1.0;
};

// The float objects of the pairs one call makes: a value equal (bit for bit) to the one its slot
// gave last is that object again, so that a long list's pairs share their weights, their zero
// signals and the recencies and shares that repeat, instead of holding a float of their own for each
// (fifteen blocks a pair, down to about five). A float never changes: sharing one shows only to `is`.
// GIL held.
class FloatReuse {
 public:
  enum Slot : int {
    kWeightEntity, kWeightConcept, kWeightKeyword, kWeightRecency, kWeightImportance, kBoost,
    kEntity, kConcept, kKeyword, kRecency, kZero, kTotal, kSlots
  };
  // The float of `v` for `slot`, held until the slot gives another value or this goes.
  PyObject* Of(Slot slot, double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    Made& m = made_[slot];
    if (!m.obj || m.bits != bits) {
      m.obj = py::float_(v);
      m.bits = bits;
    }
    return m.obj.ptr();
  }

 private:
  struct Made {
    std::uint64_t bits = 0;
    py::object obj;
  };
  Made made_[kSlots];
};

struct ScoredList {
  std::vector<EntryScore> scores;  // in entry order
  double weight_values[6] = {0, 0, 0, 0, 0, 0};  // the policy's weights as the breakdown reports them
};

// scorer.fit(plan, entries) followed by scorer.score_many(plan, entries) of the exact built-in
// CompositeScorer `scorer`, giving the same scores, without holding the loop: the entries are read
// a slice at a time with a loop pass between slices, and the keyword statistics are fitted on a
// worker thread. The work uses a private copy of the scorer, whose fitted statistics replace the
// scorer's own at the end (as fit would leave them), so overlapping calls never see each other's.
qo::py::Task<ScoredList> FitAndScoreSliced(py::object scorer, py::object plan, py::list entries);

// The (total, ScoreBreakdown) pair score() gives for scores[i], its floats shared through `floats`
// with the pairs made before it (one FloatReuse for the pairs of one call).
py::tuple PairOf(const ScoredList& list, std::size_t i, FloatReuse& floats);

}  // namespace qo::mod::memory::scoring
