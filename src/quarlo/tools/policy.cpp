// quarlo.tools.policy: the execution policy of the tool runtime: RetryPolicy (retry count and
// growing waits), CircuitBreaker (the template of the per-tool breakers: the foundation breaker with
// a success threshold of 1) and ToolExecutionPolicy (time-out, retry, breaker, batch budget and cap).
#include <algorithm>
#include <chrono>
#include <cmath>

#include "bridge/bridge.hpp"
#include "quarlo/tools/class_support.hpp"

namespace qo::mod::tools::policy {
namespace py = pybind11;
using namespace ::qo::tools;
namespace {

struct RetryPolicy {
  py::object max_retries, initial_delay_ms, max_delay_ms, multiplier;
};

struct ToolExecutionPolicy {
  py::object timeout_ms, retry, circuit_breaker, budget_limit, max_concurrent;
};

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The foundation circuit breaker when its module is installed; otherwise a breaker with the same
// fields and operations, defined here.
py::object FoundationBreaker(py::module_& m) {
  try {
    return py::reinterpret_borrow<py::object>(
        qo::py::ImportAttr("quarlo.foundation.resilience.circuit_breaker", "CircuitBreaker"));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
  }
  py::object cls = MakeClass("quarlo.tools.policy", "CircuitBreaker", py::tuple(),
                             "A circuit breaker: closed, open after repeated failures, half-open after a recovery time.");
  AddMethod(cls, "__init__", [](py::handle self, py::object failure_threshold, py::object recovery_timeout_ms,
                                py::object success_threshold) {
    py::setattr(self, "_failure_threshold", failure_threshold);
    py::setattr(self, "_recovery_timeout_ms", recovery_timeout_ms);
    py::setattr(self, "_success_threshold", success_threshold);
    py::setattr(self, "_failure_count", py::int_(0));
    py::setattr(self, "_success_count", py::int_(0));
    py::setattr(self, "_state", py::str("closed"));
    py::setattr(self, "_last_failure_time", py::float_(0.0));
  }, py::arg("failure_threshold") = 5, py::arg("recovery_timeout_ms") = 30000.0, py::arg("success_threshold") = 2);
  AddProperty(cls, "state", [](py::handle self) {
    if (Equal(self.attr("_state"), py::str("open"))) {
      double elapsed_ms = (MonotonicSeconds() - self.attr("_last_failure_time").cast<double>()) * 1000.0;
      if (elapsed_ms >= self.attr("_recovery_timeout_ms").cast<double>()) py::setattr(self, "_state", py::str("half_open"));
    }
    return self.attr("_state");
  });
  AddMethod(cls, "allow_request", [](py::handle self) { return !Equal(self.attr("state"), py::str("open")); });
  AddMethod(cls, "record_success", [](py::handle self) {
    py::setattr(self, "_failure_count", py::int_(0));
    long successes = self.attr("_success_count").cast<long>() + 1;
    py::setattr(self, "_success_count", py::int_(successes));
    if (successes >= self.attr("_success_threshold").cast<long>()) {
      py::setattr(self, "_state", py::str("closed"));
      py::setattr(self, "_success_count", py::int_(0));
    }
  });
  AddMethod(cls, "record_failure", [](py::handle self) {
    long failures = self.attr("_failure_count").cast<long>() + 1;
    py::setattr(self, "_failure_count", py::int_(failures));
    py::setattr(self, "_success_count", py::int_(0));
    py::setattr(self, "_last_failure_time", py::float_(MonotonicSeconds()));
    if (failures >= self.attr("_failure_threshold").cast<long>()) py::setattr(self, "_state", py::str("open"));
  });
  AddProperty(cls, "failure_count", [](py::handle self) { return self.attr("_failure_count"); });
  (void)m;
  return cls;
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
      .def(
          "calculate_delay",
          [](py::object self, py::object attempt) {
            py::object growth = py::reinterpret_steal<py::object>(
                PyNumber_Power(self.attr("multiplier").ptr(), attempt.ptr(), Py_None));
            if (!growth) throw py::error_already_set();
            py::object delay = py::object(self.attr("initial_delay_ms")) * growth;
            py::object cap = self.attr("max_delay_ms");
            int lt = PyObject_RichCompareBool(cap.ptr(), delay.ptr(), Py_LT);
            if (lt < 0) throw py::error_already_set();
            return lt == 1 ? cap : delay;
          },
          py::arg("attempt"), "The wait in milliseconds after the failed attempt `attempt` (zero-based).");

  py::object foundation = FoundationBreaker(m);
  m.attr("_FoundationCircuitBreaker") = foundation;
  py::object breaker = MakeClass("quarlo.tools.policy", "CircuitBreaker", py::make_tuple(foundation),
                                 "The tool policy's circuit breaker: one success in the half-open state closes it.");
  AddMethod(breaker, "__init__", [foundation](py::handle self, py::object failure_threshold, py::object recovery_timeout_ms) {
    foundation.attr("__init__")(self, py::arg("failure_threshold") = failure_threshold,
                                py::arg("recovery_timeout_ms") = recovery_timeout_ms, py::arg("success_threshold") = 1);
  }, py::arg("failure_threshold") = 5, py::arg("recovery_timeout_ms") = 30000);
  m.attr("CircuitBreaker") = breaker;

  py::object retry_cls = m.attr("RetryPolicy");
  qo::py::Record<ToolExecutionPolicy>(m, "ToolExecutionPolicy", "How the tool runtime runs calls and batches.")
      .field("timeout_ms", &ToolExecutionPolicy::timeout_ms, qo::py::Factory([] { return py::object(py::int_(30000)); }))
      .field("retry", &ToolExecutionPolicy::retry, qo::py::Factory([retry_cls] { return retry_cls(); }))
      .field("circuit_breaker", &ToolExecutionPolicy::circuit_breaker, qo::py::Factory([breaker] { return breaker(); }))
      .field("budget_limit", &ToolExecutionPolicy::budget_limit, qo::py::kNone)
      .field("max_concurrent", &ToolExecutionPolicy::max_concurrent, qo::py::kNone);
}

}  // namespace qo::modules
