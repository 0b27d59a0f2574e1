// The Python-facing circuit breaker over the state machine in lib/resilience.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "lib/resilience/circuit_breaker.hpp"

QO_PY_ENUM(qo::CircuitState);

namespace qo::mod::foundation {

struct CircuitBreaker {
  qo::CircuitBreakerCore core;
};

// The Python class of CircuitBreaker.
pybind11::handle CircuitBreakerClass();

}  // namespace qo::mod::foundation
