// quarlo.tools.policy: the execution policy of the tool runtime: RetryPolicy (retry count and
// growing waits), CircuitBreaker (the template of the per-tool breakers: the foundation breaker with
// a success threshold of 1) and ToolExecutionPolicy (time-out, retry, breaker, batch budget and cap).
#include <algorithm>
#include <cmath>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::tools::policy {
namespace py = pybind11;
namespace {

struct RetryPolicy {
  py::object max_retries, initial_delay_ms, max_delay_ms, multiplier;
};

struct ToolExecutionPolicy {
  py::object timeout_ms, retry, circuit_breaker, budget_limit, max_concurrent;
};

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
