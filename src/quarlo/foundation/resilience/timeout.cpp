// quarlo.foundation.resilience.timeout: runs an asynchronous operation under a time limit.
#include <cmath>
#include <optional>

#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::resilience::timeout {
namespace py = pybind11;
namespace {

// Runs an operation under a limit chosen from the call's timeout_ms or, failing that, the policy's
// operation_timeout_ms. ExecuteWithTimeout settles the limit first, then calls func, and waits
// under the limit only if the result is awaitable. Limits are kept in milliseconds and turned into
// seconds just before the wait.
struct TimeoutPolicy {
  double operation_timeout_ms = 30000.0;
  double stage_timeout_ms = 10000.0;
  double total_timeout_ms = 60000.0;
};

// The parameter timeout_ms stands before *args, so a caller passing positional arguments for func
// has to give a limit first, with None for the policy's own.
qo::py::Task<py::object> ExecuteWithTimeout(py::object self, py::object func, py::object timeout_ms, py::args args,
                                            py::kwargs kwargs) {
  // Both limits are checked before the operation is made, so a refused one starts nothing.
  double limit_ms = qo::py::ReadTime(qo::py::Self<TimeoutPolicy>(self).operation_timeout_ms,
                                    "TimeoutPolicy operation_timeout_ms", {.negative_ok = true});
  if (!timeout_ms.is_none()) {
    // Read even when the value turns out to be 0, so a NaN is refused before func has been called.
    double given = qo::py::ReadTime(timeout_ms, "timeout_ms", {.negative_ok = true}).value();
    // Zero means "use the policy's limit" and not "expire at once". With the default policy,
    // timeout_ms 0 leaves 30000.0, 250 gives 250, and -1 gives -1, a limit that has already
    // passed.
    if (given != 0.0) limit_ms = given;
  }
  // A plain callable does all its work in this call, before any limit is in force; only an
  // awaitable result can be timed out.
  py::object operation = func(*args, **kwargs);
  if (!qo::py::IsAwaitable(operation)) co_return operation;  // a plain callable has already finished
  std::optional<double> seconds;
  // An empty optional is how WaitFor is told to wait without limit. 30000.0 becomes 30.0, while
  // minus infinity passes the second test and remains a limit that has already expired.
  if (!std::isinf(limit_ms) || limit_ms < 0) seconds = limit_ms / 1000.0;  // +inf: no limit
  co_return co_await qo::py::WaitFor(std::move(operation), seconds);
}

}  // namespace
}  // namespace qo::mod::foundation::resilience::timeout

namespace qo::modules {

void BindFoundationResilienceTimeout(py::module_& m) {
  using namespace ::qo::mod::foundation::resilience::timeout;
  qo::py::Record<TimeoutPolicy> rec(m, "TimeoutPolicy",
                                    "Time limits in milliseconds; execute_with_timeout runs an operation under "
                                    "the call's limit or operation_timeout_ms. NaN is refused (ValueError).");
  rec.field("operation_timeout_ms", &TimeoutPolicy::operation_timeout_ms, 30000.0)
      .field("stage_timeout_ms", &TimeoutPolicy::stage_timeout_ms, 10000.0)
      .field("total_timeout_ms", &TimeoutPolicy::total_timeout_ms, 60000.0);
  // Catches NaN when the policy is made. The fields of this record are not frozen, so
  // ExecuteWithTimeout reads its limit with the same check on each run.
  qo::mod::time_checks::CheckTimesAfterInit(rec.cls(), "TimeoutPolicy", [](const TimeoutPolicy& t) {
    qo::py::ReadTime(t.operation_timeout_ms, "TimeoutPolicy operation_timeout_ms", {.negative_ok = true});
    qo::py::ReadTime(t.stage_timeout_ms, "TimeoutPolicy stage_timeout_ms", {.negative_ok = true});
    qo::py::ReadTime(t.total_timeout_ms, "TimeoutPolicy total_timeout_ms", {.negative_ok = true});
  });
  qo::py::DefAsync(rec.cls(), "execute_with_timeout", py::cpp_function(&ExecuteWithTimeout),
                   "self, func, timeout_ms: float | None = None, *args, **kwargs",
                   "Awaits func(*args, **kwargs) under asyncio.wait_for with `timeout_ms` (None or 0: "
                   "operation_timeout_ms; a negative limit has already passed; inf: no limit; NaN: ValueError, "
                   "before func is called); on expiry the operation is cancelled and TimeoutError raised.");
  m.attr("__all__") = py::list(py::make_tuple("TimeoutPolicy"));
}

}  // namespace qo::modules
