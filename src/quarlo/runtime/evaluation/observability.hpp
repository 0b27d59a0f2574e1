// The evaluation observability's counters, for the runtime facade (which always builds its own).
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include <cstdint>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::observability {
namespace py = pybind11;

struct Counters {
  std::int64_t active = 0, total = 0, success = 0, failed = 0;

  void Started() {
    ++active;
    ++total;
  }
  // A completion: lowers `active` (never below 0) and counts COMPLETED and FAILED results.
  void Completed(py::handle result);
  // An evaluation that ended without a result (cancelled inside the pipeline): lowers `active` only.
  void Abandoned() {
    if (active > 0) --active;
  }
};

// The counters of an EvaluationObservability instance (a TypeError for anything else).
Counters& Of(py::handle observability);

}  // namespace qo::mod::runtime::evaluation::observability
