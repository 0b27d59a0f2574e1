// quarlo.foundation.resilience: circuit breakers, retry, time-out and fallback.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindFoundationResilience(py::module_& m) {
  m.doc() = "Resilience primitives: circuit breakers and their registry, retry, time-out and fallback chains.";
  py::module_ cb = py::module_::import("quarlo.foundation.resilience.circuit_breaker");
  py::module_ reg = py::module_::import("quarlo.foundation.resilience.registry");
  py::module_ retry = py::module_::import("quarlo.foundation.resilience.retry");
  py::module_ timeout = py::module_::import("quarlo.foundation.resilience.timeout");
  py::module_ fb = py::module_::import("quarlo.foundation.resilience.fallback_executor");
  m.attr("CircuitBreaker") = cb.attr("CircuitBreaker");
  m.attr("CircuitState") = cb.attr("CircuitState");
  m.attr("CircuitBreakerConfig") = reg.attr("CircuitBreakerConfig");
  m.attr("CircuitBreakerRegistry") = reg.attr("CircuitBreakerRegistry");
  m.attr("RetryPolicy") = retry.attr("RetryPolicy");
  m.attr("TimeoutPolicy") = timeout.attr("TimeoutPolicy");
  m.attr("FallbackExecutor") = fb.attr("FallbackExecutor");
  m.attr("FallbackStep") = fb.attr("FallbackStep");
  m.attr("__all__") = py::list(py::make_tuple("CircuitBreaker", "CircuitBreakerConfig", "CircuitBreakerRegistry",
                                              "CircuitState", "FallbackExecutor", "FallbackStep", "RetryPolicy",
                                              "TimeoutPolicy"));
}

}  // namespace qo::modules
