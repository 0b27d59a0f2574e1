// quarlo.memory.retrieval's score breakdown for the modules that make one per scored entry.
//
// Concurrency: GIL held.
#pragma once

#include <array>
#include <span>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::retrieval {
namespace py = pybind11;

// The signals of a ScoreBreakdown, in field order (`total` is the object the caller hands out
// beside it).
struct BreakdownSignals {
  double entity = 0.0, concept_ = 0.0, keyword = 0.0, recency = 0.0, embedding = 0.0, llm = 0.0;
  py::handle total;
};

// A new ScoreBreakdown (the class itself) as ScoreBreakdown(..., weights=dict(items)) makes one,
// `weights` given as key, value, key, value... (texts and numbers): the dict is made on first read
// and kept from then on, so a breakdown of numbers stays out of the cyclic collector. Raises when
// quarlo.memory.retrieval is not bound yet (import it first).
py::object NewScoreBreakdown(const BreakdownSignals& signals, std::span<PyObject* const> weights);

// The same from the signals' objects, in field order (entity, concept, keyword, recency, embedding,
// llm, total), each a float the caller may share with other breakdowns: a float never changes, so
// pairs made one after another can hold one object for an equal signal (a zero, a weight).
py::object NewScoreBreakdownOf(const std::array<PyObject*, 7>& signals, std::span<PyObject* const> weights);

}  // namespace qo::mod::memory::retrieval
