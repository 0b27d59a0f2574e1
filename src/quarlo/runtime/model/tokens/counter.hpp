// Character-based token estimates shared by the token modules (not a Python module).
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::model::tokens {
namespace py = pybind11;

// Code points of a str.
size_t Chars(py::handle text);

// A counted piece: the larger of 1 and a quarter of its code points (rounded down).
size_t PieceEstimate(py::handle text);

}  // namespace qo::mod::runtime::model::tokens
