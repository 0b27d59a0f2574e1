// The knowledge token estimate for the modules that count context tokens in C++: a text counts the
// larger of 1 and its length in characters divided by 4, rounded down.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::packaging {
namespace py = pybind11;

// max(1, len(text) // 4) with Python's len() (code points for a str).
int64_t EstimateTokens(py::handle text);

// The budget walk of TokenBudgetManager.apply_budget over chunks' `content`, with `estimate` (a
// callable taking a text) or, when it is null, EstimateTokens: every chunk whose estimate still fits
// is kept, in order. Returns (kept list, tokens used).
py::tuple ApplyBudget(py::handle chunks, int64_t budget, py::handle estimate);

// The estimator object is exactly the built-in TokenEstimator (so EstimateTokens is its estimate).
bool IsBuiltinEstimator(py::handle estimator);

}  // namespace qo::mod::runtime::knowledge::packaging
