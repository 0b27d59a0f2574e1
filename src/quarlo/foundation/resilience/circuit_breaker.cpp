// quarlo.foundation.resilience.circuit_breaker: the circuit breaker and its states.
#include "quarlo/foundation/resilience/circuit_breaker.hpp"

#include "bridge/methods.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::mod::foundation::resilience::circuit_breaker {
namespace py = pybind11;
using namespace ::qo::mod::foundation;
namespace {

// The hot operations, as plain method descriptors (a guarded call makes two of them).
PyObject* AllowRequest(PyObject* self, PyObject*) {
  // Exposes the C++ breaker state machine to Python and supplies the clock it runs on. A caller
  // asks allow_request before a call and reports the outcome with record_success or
  // record_failure; all three work on the one core held in the Python object. The core is handed
  // the monotonic time by the operations that depend on it, so an open breaker turns half-open
  // when somebody asks and no timer is involved. The hot operations are raw C slots, while the
  // constructor and the underscore properties go through pybind11.
  CircuitBreaker* b = qo::py::SelfPtr<CircuitBreaker>(self);
  if (b == nullptr) return nullptr;
  // The time is passed in because the answer can change with it alone: an open breaker starts to
  // let calls through once its recovery time has passed.
  return PyBool_FromLong(b->core.AllowRequest(qo::telemetry::MonotonicSeconds()));
}

// Takes no clock reading, because recovery is measured from the last failure and a success does
// not move that moment. Like the other slots it returns null when self cannot be unwrapped, which
// the interpreter takes as a raised exception.
PyObject* RecordSuccess(PyObject* self, PyObject*) {
  CircuitBreaker* b = qo::py::SelfPtr<CircuitBreaker>(self);
  if (b == nullptr) return nullptr;
  b->core.RecordSuccess();
  Py_RETURN_NONE;
}

// Stamps the failure with the current monotonic time, the point from which the recovery time-out
// is then counted. A wall clock would not do here, since setting it back or forward would stretch
// or cut the wait.
PyObject* RecordFailure(PyObject* self, PyObject*) {
  CircuitBreaker* b = qo::py::SelfPtr<CircuitBreaker>(self);
  if (b == nullptr) return nullptr;
  b->core.RecordFailure(qo::telemetry::MonotonicSeconds());
  Py_RETURN_NONE;
}

// Reads the counter without the clock, so looking at it cannot move the breaker to another state.
PyObject* FailureCount(PyObject* self, void*) {
  CircuitBreaker* b = qo::py::SelfPtr<CircuitBreaker>(self);
  if (b == nullptr) return nullptr;
  return PyLong_FromLongLong(b->core.failure_count());
}

// Reading the state is not passive: the core gets the current time and may turn an open breaker
// half-open before answering. Code that wants the state without this step uses stored_state().
PyObject* State(PyObject* self, void*) {
  CircuitBreaker* b = qo::py::SelfPtr<CircuitBreaker>(self);
  if (b == nullptr) return nullptr;
  try {
    // release() gives up the C++ side's ownership, so the caller receives the new reference that a
    // getter must return.
    return qo::py::ToPython(b->core.State(qo::telemetry::MonotonicSeconds())).release().ptr();
  } catch (...) {
    // The interpreter calls this getter from C, and a C++ exception must not unwind through it.
    // Whatever the conversion throws is therefore turned into a Python error, with null as the
    // sign of it.
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

// The definition tables have static storage because a descriptor keeps a pointer to its definition
// and does not copy it. The null after the getter means there is no setter, so assigning to state
// raises AttributeError.
PyGetSetDef kState = {"state", &State, nullptr,
                      "The state, after an open breaker whose recovery time has passed turns half-open.", nullptr};

PyMethodDef kAllowRequest = {"allow_request", &AllowRequest, METH_NOARGS,
                             "True when a call may go ahead now (closed or half-open)."};
PyMethodDef kRecordSuccess = {"record_success", &RecordSuccess, METH_NOARGS,
                              "Records a successful call: clears the failure count; enough successes in a row close "
                              "the breaker."};
PyMethodDef kRecordFailure = {"record_failure", &RecordFailure, METH_NOARGS,
                              "Records a failed call: at the failure threshold the breaker opens for a full recovery "
                              "time-out."};
PyGetSetDef kFailureCount = {"failure_count", &FailureCount, nullptr,
                             "Failures recorded since the last recorded success.", nullptr};
}  // namespace
}  // namespace qo::mod::foundation::resilience::circuit_breaker

namespace qo::mod::foundation {
namespace py = pybind11;

// Gives other C++ code the Python class, so that it can make breakers through the normal
// constructor and its argument checks. The result is a plain handle and carries no reference of
// its own.
py::handle CircuitBreakerClass() {
  return qo::py::Imported(qo::py::ImportName::kFoundationResilienceCircuitBreakerCircuitBreaker);
}

}  // namespace qo::mod::foundation

namespace qo::modules {

void BindFoundationResilienceCircuitBreaker(py::module_& m) {
  using qo::CircuitState;
  using qo::mod::foundation::CircuitBreaker;
  // Each entry pairs the C++ value with the Python member name and the member's text, so kHalfOpen
  // is HALF_OPEN in Python with the value "half_open".
  qo::py::Enum<CircuitState>(m, "CircuitState",
                             {{CircuitState::kClosed, "CLOSED", "closed"},
                              {CircuitState::kOpen, "OPEN", "open"},
                              {CircuitState::kHalfOpen, "HALF_OPEN", "half_open"}},
                             qo::py::EnumKind::kStr, "State of a circuit breaker.");
  py::class_<CircuitBreaker> cls(m, "CircuitBreaker",
                                 "Refuses calls after `failure_threshold` failures in a row, lets them through on "
                                 "trial once `recovery_timeout_ms` has passed since the last failure, and closes "
                                 "after `success_threshold` successes in a row. A recovery time of 0 or less allows "
                                 "the trial at once, inf never; NaN is refused (ValueError).");
  // A threshold past 64 bits saturates: a count of failures (or successes) never reached.
  cls.def(py::init([](py::object failure_threshold, py::object recovery_timeout, py::object success_threshold) {
            // The counts are read with no lower bound, so zero and negative thresholds reach the
            // core as given.
            const int64_t failures = qo::py::ReadCount(failure_threshold, "CircuitBreaker failure_threshold", qo::py::kNoFloor);
            const double recovery_timeout_ms =
                qo::py::ReadTime(recovery_timeout, "CircuitBreaker recovery_timeout_ms", {.negative_ok = true}).value();
            const int64_t successes = qo::py::ReadCount(success_threshold, "CircuitBreaker success_threshold", qo::py::kNoFloor);
            // The recovery time stays in milliseconds while the clock readings passed to the core
            // are in seconds; keep the two units in mind when changing either side.
            return CircuitBreaker{qo::CircuitBreakerCore(failures, recovery_timeout_ms, successes)};
          }),
          py::arg("failure_threshold") = 5, py::arg("recovery_timeout_ms") = 30000.0, py::arg("success_threshold") = 2);
  qo::py::AddGetSet(cls, &::qo::mod::foundation::resilience::circuit_breaker::kState);
  qo::py::AddGetSet(cls, &::qo::mod::foundation::resilience::circuit_breaker::kFailureCount);
  qo::py::AddMethod(cls, &::qo::mod::foundation::resilience::circuit_breaker::kAllowRequest);
  qo::py::AddMethod(cls, &::qo::mod::foundation::resilience::circuit_breaker::kRecordSuccess);
  qo::py::AddMethod(cls, &::qo::mod::foundation::resilience::circuit_breaker::kRecordFailure);
  // The underscore properties show the core's fields as they are stored. None of them passes a
  // time, so they can be read in any order without affecting the breaker.
  cls.def_property_readonly("_failure_threshold", [](const CircuitBreaker& self) { return self.core.failure_threshold(); });
  cls.def_property_readonly("_recovery_timeout_ms", [](const CircuitBreaker& self) { return self.core.recovery_timeout_ms(); });
  cls.def_property_readonly("_success_threshold", [](const CircuitBreaker& self) { return self.core.success_threshold(); });
  cls.def_property_readonly("_failure_count", [](const CircuitBreaker& self) { return self.core.failure_count(); });
  cls.def_property_readonly("_success_count", [](const CircuitBreaker& self) { return self.core.success_count(); });
  // May still say open when the public state property would say half_open, because the recovery
  // time is not looked at here.
  cls.def_property_readonly("_state", [](const CircuitBreaker& self) { return self.core.stored_state(); });
  cls.def_property_readonly("_last_failure_time", [](const CircuitBreaker& self) { return self.core.last_failure_time(); });
  // Uses the stored state so that printing a breaker in a log or debugger does not change it. The
  // name comes from the object's own type, so a subclass prints under its own name.
  cls.def("__repr__", [](py::handle self) {
    auto& b = qo::py::Self<CircuitBreaker>(self);
    return py::cast<std::string>(py::type::handle_of(self).attr("__name__")) + "(state=" + qo::py::Repr(qo::py::ToPython(b.core.stored_state())) +
           ", failure_count=" + std::to_string(b.core.failure_count()) + ")";
  });
  m.attr("__all__") = py::list(py::make_tuple("CircuitState", "CircuitBreaker"));
}

}  // namespace qo::modules
