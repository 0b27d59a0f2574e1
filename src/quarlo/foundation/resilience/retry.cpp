// quarlo.foundation.resilience.retry: the retry policy with linear, exponential or jittered back-off.
#include "quarlo/foundation/resilience/retry.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bridge/names.hpp"
#include "bridge/retry.hpp"
#include "lib/resilience/backoff.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::resilience::retry {
namespace py = pybind11;
using namespace ::qo::mod::foundation;
namespace {

// Repeats an asynchronous operation until it succeeds, fails with an error that is not to be
// retried, or runs out of attempts. Execute sets up three parts for the shared retry driver: a
// back-off callback that asks GetDelay for the pause, an attempt that turns an ordinary error into
// an Outcome, and a classifier that decides between stopping and retrying. The driver returns the
// last Outcome, which Execute turns back into a result or a raised error. The callbacks read the
// policy object anew, so changes to its delays or error kinds take effect during a run.
struct RetryPolicy {
  int64_t max_retries = 3;
  std::string backoff_strategy;
  double base_delay_ms = 100.0;
  double max_delay_ms = 4000.0;
  py::list retryable_exceptions;
};

// Parses the strategy text on each call, so a newly assigned backoff_strategy applies to the next
// pause. The result is in milliseconds, and attempt counts from 0.
double GetDelay(const RetryPolicy& p, int64_t attempt) {
  qo::BackoffStrategy strategy = qo::ParseBackoffStrategy(p.backoff_strategy);
  double u = 0.0;
  // Only jitter needs a random number; the other strategies pass 0.0 and leave Python's random
  // state untouched. The draw comes from Python's own generator, so seeding it there also fixes
  // these pauses.
  if (strategy == qo::BackoffStrategy::kJitter) {
    py::handle random = qo::py::Imported(qo::py::ImportName::kRandomRandomFunction);
    // own number: random.random()'s draw
    u = py::cast<double>(random());
  }
  return qo::BackoffDelayMs(strategy, p.base_delay_ms, p.max_delay_ms, attempt, u);
}

// One attempt's outcome: its result, or the ordinary error it raised.
struct Outcome {
  // Set when the attempt finished without an error; it may well be None, so success is judged by
  // the error member and not by this one.
  py::object result;
  // Stays a null object on success, which is what the classifier and the final raise test for.
  py::object error;
};

qo::py::Task<py::object> Execute(py::object self, py::object func, py::args args, py::kwargs kwargs) {
  // Read once, so changing max_retries during a run does not alter the number of attempts already
  // planned.
  int64_t max_retries = qo::py::Self<RetryPolicy>(self).max_retries;
  if (max_retries < 0) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "RetryPolicy.max_retries must be 0 or more to make any attempt, got " +
                                              std::to_string(max_retries));
  }
  qo::py::retry::Policy driver;
  // One first try plus the retries: max_retries 3 gives 4 attempts, and 0 gives 1. The cap is
  // applied before adding 1, so the largest int64 cannot overflow, and 1000000001 still fits a
  // 32-bit long.
  driver.attempts = static_cast<long>(std::min<int64_t>(max_retries, 1000000000) + 1);
  // The delay is asked of the policy after each failure, so a change to it applies to the next wait.
  driver.backoff = qo::py::retry::Backoff::Computed(
      [self](long attempt) { return GetDelay(qo::py::Self<RetryPolicy>(self), attempt) / 1000.0; });
  // The coroutine reads func, args and kwargs from the closure and not from its own frame, so the
  // std::function has to outlive every attempt it starts. That is why it is moved into the driver
  // and not passed by reference to a local.
  std::function<qo::py::Task<Outcome>(long)> attempt = [func, args, kwargs](long) -> qo::py::Task<Outcome> {
    Outcome out;
    try {
      // The call to func is inside the try as well, so an error raised before anything is awaited
      // counts as a failed attempt.
      out.result = co_await AwaitAttempt(func(*args, **kwargs));
    } catch (py::error_already_set& e) {
      // Non-ordinary errors skip the classifier and end the run without another attempt.
      if (!qo::py::IsOrdinary(e)) throw;
      out.error = e.value();
    }
    co_return out;
  };
  // An error of a kind the policy does not list is final; with no kinds listed, every error is retried.
  qo::py::retry::Classifier<Outcome> classify = [self](const Outcome& out, long) {
    if (!out.error) return qo::py::retry::Verdict::kDone;
    RetryPolicy& policy = qo::py::Self<RetryPolicy>(self);
    if (py::len(policy.retryable_exceptions) > 0) {
      // PyObject_IsInstance accepts a tuple of classes but not a list, hence the conversion.
      // Subclasses of a listed kind match too, and an entry that is no class makes the check fail
      // with a Python error, which is passed on.
      int match = PyObject_IsInstance(out.error.ptr(), py::tuple(policy.retryable_exceptions).ptr());
      if (match < 0) throw py::error_already_set();
      // kDone means "stop", not "succeeded": the outcome still carries its error, and Execute
      // raises it after the run.
      if (match == 0) return qo::py::retry::Verdict::kDone;
    }
    return qo::py::retry::Verdict::kRetry;
  };
  auto run = qo::py::retry::Run<Outcome>(std::move(driver), std::move(attempt), std::move(classify));
  std::optional<Outcome> last = co_await std::move(run);
  // There is an outcome to look at because negative max_retries was refused at the start, leaving
  // at least one attempt. The stored exception object itself is raised, so the caller sees the
  // operation's own error without a wrapper.
  if (last->error) qo::py::ThrowException(last->error);
  co_return last->result;
}

}  // namespace
}  // namespace qo::mod::foundation::resilience::retry

namespace qo::mod::foundation {
namespace py = pybind11;

// Lets an attempt co_await whatever func returned, whether it is awaitable or a finished value.
qo::py::PyAwaiter AwaitAttempt(py::object result) { return qo::py::MaybeAwait(std::move(result)); }

}  // namespace qo::mod::foundation

namespace qo::modules {

void BindFoundationResilienceRetry(py::module_& m) {
  using namespace qo::mod::foundation;
  using namespace ::qo::mod::foundation::resilience::retry;
  qo::py::Record<RetryPolicy> rec(m, "RetryPolicy",
                                  "Runs an asynchronous operation up to max_retries + 1 times, pausing between "
                                  "attempts by the back-off strategy (\"linear\", \"exponential\" or \"jitter\"; "
                                  "any other text is a constant delay), capped at max_delay_ms. Values are kept "
                                  "as given: a negative max_retries makes no attempt (execute raises TypeError), "
                                  "a delay of 0 or less pauses for no time; NaN delays are refused (ValueError).");
  // kNewList gives each policy its own empty list, so adding an error kind to one policy does not
  // affect another. The empty list means that every ordinary error is retried.
  rec.field("max_retries", &RetryPolicy::max_retries, int64_t{3})
      .field("backoff_strategy", &RetryPolicy::backoff_strategy, std::string("exponential"))
      .field("base_delay_ms", &RetryPolicy::base_delay_ms, 100.0)
      .field("max_delay_ms", &RetryPolicy::max_delay_ms, 4000.0)
      .field("retryable_exceptions", &RetryPolicy::retryable_exceptions, qo::py::kNewList);
  // The attempt is read as any int: one past 64 bits is as far along as the back-off goes.
  rec.cls().def(
      "get_delay", [](const RetryPolicy& p, py::handle attempt) { return GetDelay(p, qo::py::ReadCount(attempt, "attempt", qo::py::kNoFloor)); },
      py::arg("attempt"),
                "The pause in milliseconds after attempt `attempt` (counted from 0) failed.");
  // Rejects NaN when the policy is made, while negative delays are let through and pause for no
  // time.
  qo::mod::time_checks::CheckTimesAfterInit(rec.cls(), "RetryPolicy", [](const RetryPolicy& p) {
    qo::py::ReadTime(p.base_delay_ms, "RetryPolicy base_delay_ms", {.negative_ok = true});
    qo::py::ReadTime(p.max_delay_ms, "RetryPolicy max_delay_ms", {.negative_ok = true});
  });
  qo::py::DefAsync(rec.cls(), "execute", py::cpp_function(&Execute), "self, func, *args, **kwargs",
                   "Awaits func(*args, **kwargs), retrying ordinary errors (of the listed kinds, when any are "
                   "listed) with back-off pauses; raises the last attempt's error unchanged.");
  m.attr("__all__") = py::list(py::make_tuple("RetryPolicy"));
}

}  // namespace qo::modules
