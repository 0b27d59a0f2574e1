// quarlo.tools.policy: the execution policy of the tool runtime: RetryPolicy (retry count and
// growing waits), CircuitBreaker (the template of the per-tool breakers: the foundation breaker with
// a success threshold of 1) and ToolExecutionPolicy (time-out, retry, breaker, batch budget and cap).
#include <cmath>
#include <limits>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/resilience/backoff.hpp"

namespace qo::mod::tools::policy {
namespace py = pybind11;
namespace {

struct RetryPolicy {
  py::object max_retries, initial_delay_ms, max_delay_ms, multiplier;
};

struct ToolExecutionPolicy {
  py::object timeout_ms, retry, circuit_breaker, budget_limit, max_concurrent;
};

// A float, or an int a double holds exactly, as a double; false for anything else.
bool ExactDouble(py::handle v, double* out) {
  if (PyFloat_CheckExact(v.ptr())) {
    *out = PyFloat_AS_DOUBLE(v.ptr());
    return true;
  }
  if (!PyLong_CheckExact(v.ptr())) return false;
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0 || (n == -1 && PyErr_Occurred()) || n > (1LL << 53) || n < -(1LL << 53)) {
    PyErr_Clear();
    return false;
  }
  *out = static_cast<double>(n);
  return true;
}

// initial_delay_ms * multiplier ** attempt, then min(delay, max_delay_ms), with the numbers' own
// arithmetic. A float multiplier, an int attempt and delays that are floats or exact ints take the
// shared back-off, which gives what Python's float ** and * give there (both are the C library's
// pow and a product of doubles); the cap is compared as Python's min(delay, cap) does, giving the
// cap object itself when it is below. Other numbers (an int multiplier's exact powers, Decimal,
// Fraction) and a power that overflows (Python's OverflowError) or divides by zero take Python's
// operators.
py::object CalculateDelay(py::object self, py::object attempt) {
  py::object multiplier = self.attr("multiplier"), initial = self.attr("initial_delay_ms");
  py::object cap = self.attr("max_delay_ms");
  double m = 0.0, base = 0.0, cap_ms = 0.0;
  if (PyFloat_CheckExact(multiplier.ptr()) && PyLong_CheckExact(attempt.ptr()) && ExactDouble(initial, &base) &&
      ExactDouble(cap, &cap_ms)) {
    m = PyFloat_AS_DOUBLE(multiplier.ptr());
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(attempt.ptr(), &overflow);
    if (overflow == 0 && !(n == -1 && PyErr_Occurred()) && std::isfinite(m)) {
      const double growth =
          qo::ExponentialDelayMs(1.0, m, n, 0, std::numeric_limits<double>::infinity());
      if (std::isfinite(growth)) {
        const double delay = base * growth;
        if (cap_ms < delay) return cap;
        return py::float_(delay);
      }
    }
    PyErr_Clear();
  }
  py::object growth = qo::py::Steal(PyNumber_Power(multiplier.ptr(), attempt.ptr(), Py_None));
  py::object delay = initial * growth;
  int lt = PyObject_RichCompareBool(cap.ptr(), delay.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1 ? cap : delay;
}

}  // namespace
}  // namespace qo::mod::tools::policy

namespace qo::modules {

void BindToolsPolicy(py::module_& m) {
  using namespace ::qo::mod::tools::policy;
  m.doc() = "Execution policy of the tool runtime: retries, circuit breaker template, time-out, budget and cap.";

  qo::py::Record<RetryPolicy>(m, "RetryPolicy", "Retry settings of tool calls.")
      .field("max_retries", &RetryPolicy::max_retries, qo::py::Factory([] { return py::object(py::int_(3)); }))
      .field("initial_delay_ms", &RetryPolicy::initial_delay_ms, qo::py::Factory([] { return py::object(py::int_(100)); }))
      .field("max_delay_ms", &RetryPolicy::max_delay_ms, qo::py::Factory([] { return py::object(py::int_(5000)); }))
      .field("multiplier", &RetryPolicy::multiplier, qo::py::Factory([] { return py::object(py::float_(2.0)); }))
      .cls()
      .def("calculate_delay", &CalculateDelay, py::arg("attempt"),
           "The wait in milliseconds after the failed attempt `attempt` (zero-based).");

  py::object foundation =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kFoundationResilienceCircuitBreakerCircuitBreaker));
  m.attr("_FoundationCircuitBreaker") = foundation;
  py::object breaker = qo::py::MakeClass(
      m, "CircuitBreaker", "The tool policy's circuit breaker: one success in the half-open state closes it.",
      py::make_tuple(foundation));
  qo::py::DefMethod(
      breaker, "__init__",
      [foundation](py::handle self, py::object failure_threshold, py::object recovery_timeout_ms) {
        foundation.attr("__init__")(self, py::arg("failure_threshold") = failure_threshold,
                                    py::arg("recovery_timeout_ms") = recovery_timeout_ms,
                                    py::arg("success_threshold") = 1);
      },
      py::arg("failure_threshold") = 5, py::arg("recovery_timeout_ms") = 30000);

  py::object retry_cls = m.attr("RetryPolicy");
  qo::py::Record<ToolExecutionPolicy>(m, "ToolExecutionPolicy", "How the tool runtime runs calls and batches.")
      .field("timeout_ms", &ToolExecutionPolicy::timeout_ms, qo::py::Factory([] { return py::object(py::int_(30000)); }))
      .field("retry", &ToolExecutionPolicy::retry, qo::py::Factory([retry_cls] { return retry_cls(); }))
      .field("circuit_breaker", &ToolExecutionPolicy::circuit_breaker, qo::py::Factory([breaker] { return breaker(); }))
      .field("budget_limit", &ToolExecutionPolicy::budget_limit, qo::py::kNone)
      .field("max_concurrent", &ToolExecutionPolicy::max_concurrent, qo::py::kNone);
}

}  // namespace qo::modules
