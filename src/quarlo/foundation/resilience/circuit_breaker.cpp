// quarlo.foundation.resilience.circuit_breaker: the circuit breaker and its states.
#include "quarlo/foundation/resilience/circuit_breaker.hpp"

#include "lib/cache/lru_cache.hpp"

namespace qo::foundation {
namespace py = pybind11;
namespace {
PyObject* g_breaker_class = nullptr;
}  // namespace

py::handle CircuitBreakerClass() {
  if (g_breaker_class == nullptr) py::module_::import("quarlo.foundation.resilience.circuit_breaker");
  return g_breaker_class;
}

}  // namespace qo::foundation

namespace qo::modules {

void BindFoundationResilienceCircuitBreaker(py::module_& m) {
  using qo::CircuitState;
  using qo::foundation::CircuitBreaker;
  qo::py::Enum<CircuitState>(m, "CircuitState",
                             {{CircuitState::kClosed, "CLOSED", "closed"},
                              {CircuitState::kOpen, "OPEN", "open"},
                              {CircuitState::kHalfOpen, "HALF_OPEN", "half_open"}},
                             qo::py::EnumKind::kStr, "State of a circuit breaker.");
  py::class_<CircuitBreaker> cls(m, "CircuitBreaker",
                                 "Refuses calls after `failure_threshold` failures in a row, lets them through on "
                                 "trial once `recovery_timeout_ms` has passed since the last failure, and closes "
                                 "after `success_threshold` successes in a row.");
  cls.def(py::init([](int64_t failure_threshold, double recovery_timeout_ms, int64_t success_threshold) {
            return CircuitBreaker{qo::CircuitBreakerCore(failure_threshold, recovery_timeout_ms, success_threshold)};
          }),
          py::arg("failure_threshold") = 5, py::arg("recovery_timeout_ms") = 30000.0, py::arg("success_threshold") = 2);
  cls.def_property_readonly(
      "state", [](CircuitBreaker& self) { return self.core.State(qo::MonotonicSeconds()); },
      "The state, after an open breaker whose recovery time has passed turns half-open.");
  cls.def_property_readonly(
      "failure_count", [](const CircuitBreaker& self) { return self.core.failure_count(); },
      "Failures recorded since the last recorded success.");
  cls.def(
      "allow_request", [](CircuitBreaker& self) { return self.core.AllowRequest(qo::MonotonicSeconds()); },
      "True when a call may go ahead now (closed or half-open).");
  cls.def(
      "record_success", [](CircuitBreaker& self) { self.core.RecordSuccess(); },
      "Records a successful call: clears the failure count; enough successes in a row close the breaker.");
  cls.def(
      "record_failure", [](CircuitBreaker& self) { self.core.RecordFailure(qo::MonotonicSeconds()); },
      "Records a failed call: at the failure threshold the breaker opens for a full recovery time-out.");
  cls.def_property_readonly("_failure_threshold", [](const CircuitBreaker& self) { return self.core.failure_threshold(); });
  cls.def_property_readonly("_recovery_timeout_ms", [](const CircuitBreaker& self) { return self.core.recovery_timeout_ms(); });
  cls.def_property_readonly("_success_threshold", [](const CircuitBreaker& self) { return self.core.success_threshold(); });
  cls.def_property_readonly("_failure_count", [](const CircuitBreaker& self) { return self.core.failure_count(); });
  cls.def_property_readonly("_success_count", [](const CircuitBreaker& self) { return self.core.success_count(); });
  cls.def_property_readonly("_state", [](const CircuitBreaker& self) { return self.core.stored_state(); });
  cls.def_property_readonly("_last_failure_time", [](const CircuitBreaker& self) { return self.core.last_failure_time(); });
  cls.def("__repr__", [](py::handle self) {
    auto& b = self.cast<CircuitBreaker&>();
    return py::cast<std::string>(py::type::handle_of(self).attr("__name__")) + "(state=" + qo::py::Repr(qo::py::ToPython(b.core.stored_state())) +
           ", failure_count=" + std::to_string(b.core.failure_count()) + ")";
  });
  qo::foundation::g_breaker_class = cls.inc_ref().ptr();
  m.attr("__all__") = py::list(py::make_tuple("CircuitState", "CircuitBreaker"));
}

}  // namespace qo::modules
