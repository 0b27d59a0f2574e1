// The reflection observability's counters, for the runtime facade (which always builds its own).
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include "quarlo/runtime/assessment/counters.hpp"

namespace qo::mod::runtime::reflection::observability {
namespace py = pybind11;

using Counters = assessment::Counters<qo::py::ImportName::kReflectionStatus>;

// The counters of a ReflectionObservability instance (a TypeError for anything else).
inline Counters& Of(py::handle observability) { return qo::py::Self<Counters>(observability); }

}  // namespace qo::mod::runtime::reflection::observability
