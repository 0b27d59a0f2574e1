// quarlo.foundation.resilience.timeout: runs an asynchronous operation under a time limit.
#include "bridge/bridge.hpp"

namespace qo::mod::foundation::resilience::timeout {
namespace py = pybind11;
namespace {

struct TimeoutPolicy {
  double operation_timeout_ms = 30000.0;
  double stage_timeout_ms = 10000.0;
  double total_timeout_ms = 60000.0;
};

qo::py::Task<py::object> ExecuteWithTimeout(py::object self, py::object func, py::object timeout_ms, py::args args,
                                            py::kwargs kwargs) {
  double limit_ms = qo::py::Self<TimeoutPolicy>(self).operation_timeout_ms;
  if (!timeout_ms.is_none()) {
    double given = py::cast<double>(py::float_(timeout_ms));
    if (given != 0.0) limit_ms = given;
  }
  py::object operation = func(*args, **kwargs);
  if (!qo::py::IsAwaitable(operation)) co_return operation;  // a plain callable has already finished
  co_return co_await qo::py::WaitFor(std::move(operation), limit_ms / 1000.0);
}

}  // namespace
}  // namespace qo::mod::foundation::resilience::timeout

namespace qo::modules {

void BindFoundationResilienceTimeout(py::module_& m) {
  using namespace ::qo::mod::foundation::resilience::timeout;
  qo::py::Record<TimeoutPolicy> rec(m, "TimeoutPolicy",
                                    "Time limits in milliseconds; execute_with_timeout runs an operation under "
                                    "the call's limit or operation_timeout_ms.");
  rec.field("operation_timeout_ms", &TimeoutPolicy::operation_timeout_ms, 30000.0)
      .field("stage_timeout_ms", &TimeoutPolicy::stage_timeout_ms, 10000.0)
      .field("total_timeout_ms", &TimeoutPolicy::total_timeout_ms, 60000.0);
  qo::py::DefAsync(rec.cls(), "execute_with_timeout", py::cpp_function(&ExecuteWithTimeout),
                   "self, func, timeout_ms: float | None = None, *args, **kwargs",
                   "Awaits func(*args, **kwargs) under asyncio.wait_for with `timeout_ms` (None or 0: "
                   "operation_timeout_ms); on expiry the operation is cancelled and TimeoutError raised.");
  m.attr("__all__") = py::list(py::make_tuple("TimeoutPolicy"));
}

}  // namespace qo::modules
