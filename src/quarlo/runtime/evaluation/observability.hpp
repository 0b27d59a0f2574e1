// The evaluation observability's counters, for the runtime facade (which always builds its own).
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include "quarlo/runtime/assessment/counters.hpp"

namespace qo::mod::runtime::evaluation::observability {
namespace py = pybind11;

using Counters = assessment::Counters<qo::py::ImportName::kEvaluationStatus>;

// The counters of an EvaluationObservability instance (a TypeError for anything else).
inline Counters& Of(py::handle observability) { return qo::py::Self<Counters>(observability); }

}  // namespace qo::mod::runtime::evaluation::observability
