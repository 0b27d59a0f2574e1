// quarlo.memory.retrieval's score breakdown for the modules that make one per scored entry.
//
// Concurrency: GIL held.
#pragma once

#include <array>
#include <span>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::retrieval {
namespace py = pybind11;

// A new ScoreBreakdown (the class itself) as ScoreBreakdown(..., weights=dict(items)) makes one, from
// the signals' objects in field order (entity, concept, keyword, recency, embedding, llm, total),
// `weights` given as key, value, key, value... (texts and numbers): the dict is made on first read
// and kept from then on, so a breakdown of numbers stays out of the cyclic collector. Each signal is
// a float the caller may share with other breakdowns: a float never changes, so pairs made one after
// another can hold one object for an equal signal (a zero, a weight). Raises when
// quarlo.memory.retrieval is not bound yet (import it first).
py::object NewScoreBreakdownOf(const std::array<PyObject*, 7>& signals, std::span<PyObject* const> weights);

}  // namespace qo::mod::memory::retrieval
