// quarlo.foundation.resilience: circuit breakers, retry, time-out and fallback.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Builds the package's public namespace by binding names from the five submodules into this module
// and listing the same eight names in __all__. Nothing is defined here, so each class is the very
// object its submodule holds. A new public name has to be added both to an ImportNames call and to
// __all__, or star imports will miss it.
void BindFoundationResilience(py::module_& m) {
  m.doc() = "Resilience primitives: circuit breakers and their registry, retry, time-out and fallback chains.";
  qo::py::ImportNames(m, "quarlo.foundation.resilience.circuit_breaker", {"CircuitBreaker", "CircuitState"});
  qo::py::ImportNames(m, "quarlo.foundation.resilience.registry", {"CircuitBreakerConfig", "CircuitBreakerRegistry"});
  qo::py::ImportNames(m, "quarlo.foundation.resilience.retry", {"RetryPolicy"});
  qo::py::ImportNames(m, "quarlo.foundation.resilience.timeout", {"TimeoutPolicy"});
  qo::py::ImportNames(m, "quarlo.foundation.resilience.fallback_executor", {"FallbackExecutor", "FallbackStep"});
  m.attr("__all__") = py::list(py::make_tuple("CircuitBreaker", "CircuitBreakerConfig", "CircuitBreakerRegistry",
                                              "CircuitState", "FallbackExecutor", "FallbackStep", "RetryPolicy",
                                              "TimeoutPolicy"));
}

}  // namespace qo::modules
