// What quarlo.runtime.prediction.reporting offers the ledger's other modules in C++.
//
// Concurrency: the caller's thread with the GIL held. REQUIRES: the reporting module is imported
// (its bind function sets the classes Partition tells apart).
#pragma once

#include <utility>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prediction::reporting {
namespace py = pybind11;

// (views, placeholders) of report rows, each in input order (the module's _partition); refuses any
// row that is neither a PredictionView nor an UnreadablePrediction with PredictionValidationError.
std::pair<py::list, py::list> Partition(py::handle rows);

}  // namespace qo::mod::runtime::prediction::reporting
