// quarlo.tools.policy: the execution policy of the tool runtime: RetryPolicy (retry count and
// growing waits), CircuitBreaker (the template of the per-tool breakers: the foundation breaker with
// a success threshold of 1) and ToolExecutionPolicy (time-out, retry, breaker, batch budget and cap).
#include <climits>
#include <cmath>
#include <limits>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/resilience/backoff.hpp"
#include "quarlo/time_checks.hpp"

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
  // own number: an exact int, checked above
  const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0 || (n == -1 && PyErr_Occurred()) || n > (1LL << 53) || n < -(1LL << 53)) {
    PyErr_Clear();
    return false;
  }
  *out = static_cast<double>(n);
  return true;
}

// initial_delay_ms * multiplier ** attempt, then min(delay, max_delay_ms), with the numbers' own
// arithmetic. A float multiplier and an int attempt take the shared back-off for the power, which
// gives what Python's float ** gives (the C library's pow, the exponent read as a double), but for a
// power past a double's range: Python raises OverflowError there, while a late attempt of a long
// series is only a wait past any cap, so the power is infinite and the wait is the cap. An attempt
// past long long reads as its end, where every power is already 0, 1 or infinite. With delays that
// are floats or exact ints the rest is a product of doubles, the cap compared as Python's
// min(delay, cap) does (giving the cap object itself when it is below); other numbers (an int
// multiplier's exact powers, Decimal, Fraction) and a zero multiplier's negative powers (Python's
// ZeroDivisionError) take Python's operators.
py::object CalculateDelay(py::object self, py::object attempt) {
  py::object multiplier = self.attr("multiplier"), initial = self.attr("initial_delay_ms");
  py::object cap = self.attr("max_delay_ms");
  bool float_power = false;
  double growth = 0.0;
  if (PyFloat_CheckExact(multiplier.ptr()) && PyLong_CheckExact(attempt.ptr())) {
    const double m = PyFloat_AS_DOUBLE(multiplier.ptr());
    int overflow = 0;
    // own number: an exact int
    long long n = PyLong_AsLongLongAndOverflow(attempt.ptr(), &overflow);  // an exact int: never fails
    if (overflow != 0) n = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    if (std::isfinite(m) && !(m == 0.0 && n < 0)) {
      growth = qo::ExponentialDelayMs(1.0, m, n, 0, std::numeric_limits<double>::infinity());
      float_power = true;
    }
  }
  double base = 0.0, cap_ms = 0.0;
  if (float_power && ExactDouble(initial, &base) && ExactDouble(cap, &cap_ms)) {
    // An infinite power times a zero initial delay is no wait at all (IEEE would make it NaN).
    const double delay = std::isfinite(growth) || base != 0.0 ? base * growth : 0.0;
    if (cap_ms < delay) return cap;
    return py::float_(delay);
  }
  py::object power;
  if (!float_power) {
    // The attempt is taken as given: whatever the power takes. One it cannot take is refused in the
    // power's own kind of error, naming the attempt.
    PyObject* raised = PyNumber_Power(multiplier.ptr(), attempt.ptr(), Py_None);
    if (raised == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      qo::py::RaiseBuiltin(PyExc_TypeError, "attempt must be a number the multiplier can be raised to, not " +
                                                qo::py::TypeName(attempt) + " (" + qo::py::ShownRepr(attempt) + ")");
    }
    power = qo::py::Steal(raised);
  } else {
    power = py::float_(std::isfinite(growth) || qo::py::Truthy(initial) ? growth : 0.0);
  }
  py::object delay = initial * power;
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

  qo::py::Record<RetryPolicy> retry(m, "RetryPolicy", "Retry settings of tool calls. NaN delays, multipliers and counts are refused (ValueError).");
  retry.field("max_retries", &RetryPolicy::max_retries, qo::py::Factory([] { return py::object(py::int_(3)); }))
      .field("initial_delay_ms", &RetryPolicy::initial_delay_ms, qo::py::Factory([] { return py::object(py::int_(100)); }))
      .field("max_delay_ms", &RetryPolicy::max_delay_ms, qo::py::Factory([] { return py::object(py::int_(5000)); }))
      .field("multiplier", &RetryPolicy::multiplier, qo::py::Factory([] { return py::object(py::float_(2.0)); }));
  qo::mod::time_checks::CheckTimesAfterInit(retry.cls(), "RetryPolicy", [](const RetryPolicy& r) {
    qo::py::ReadTime(r.initial_delay_ms, "RetryPolicy initial_delay_ms", qo::py::kKeptAsGiven);
    qo::py::ReadTime(r.max_delay_ms, "RetryPolicy max_delay_ms", qo::py::kKeptAsGiven);
    qo::py::ReadTime(r.multiplier, "RetryPolicy multiplier", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_retries, "RetryPolicy max_retries", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  retry.cls().def("calculate_delay", &CalculateDelay, py::arg("attempt"),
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
  qo::py::Record<ToolExecutionPolicy> execution(
      m, "ToolExecutionPolicy",
      "How the tool runtime runs calls and batches. `timeout_ms` bounds each attempt: 0 or less times it out at\n"
      "once, inf sets no limit; NaN is refused (ValueError), as it is for the budget and the concurrency cap.");
  execution.field("timeout_ms", &ToolExecutionPolicy::timeout_ms, qo::py::Factory([] { return py::object(py::int_(30000)); }))
      .field("retry", &ToolExecutionPolicy::retry, qo::py::Factory([retry_cls] { return retry_cls(); }))
      .field("circuit_breaker", &ToolExecutionPolicy::circuit_breaker, qo::py::Factory([breaker] { return breaker(); }))
      .field("budget_limit", &ToolExecutionPolicy::budget_limit, qo::py::kNone)
      .field("max_concurrent", &ToolExecutionPolicy::max_concurrent, qo::py::kNone);
  qo::mod::time_checks::CheckTimesAfterInit(execution.cls(), "ToolExecutionPolicy", [](const ToolExecutionPolicy& p) {
    qo::py::ReadTime(p.timeout_ms, "ToolExecutionPolicy timeout_ms", qo::py::kKeptAsGiven);
    qo::py::ReadTime(p.budget_limit, "ToolExecutionPolicy budget_limit", qo::py::kKeptAsGiven);
    qo::py::CheckCount(p.max_concurrent, "ToolExecutionPolicy max_concurrent", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
}

}  // namespace qo::modules
