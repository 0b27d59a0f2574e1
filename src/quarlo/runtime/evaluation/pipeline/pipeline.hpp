// The evaluation pipeline's one operation, for the runtime facade: builds the context of a request,
// awaits the strategy, folds its scores into an EvaluationResult (COMPLETED or FAILED; the
// evaluation id left empty). Only a cancellation (or another non-Exception error) leaves it.
//
// Concurrency: event-loop thread, GIL held; suspends only while the strategy runs; no shared state.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::pipeline {
namespace py = pybind11;

qo::py::Task<py::object> Execute(py::object request, py::object strategy, py::object evaluators);

}  // namespace qo::mod::runtime::evaluation::pipeline
