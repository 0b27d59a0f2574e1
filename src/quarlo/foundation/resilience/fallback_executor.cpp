// quarlo.foundation.resilience.fallback_executor: an ordered chain of alternative operations, each
// behind an optional circuit breaker; the first result that is not None wins.
#include <string>

#include "quarlo/foundation/resilience/retry.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::resilience::fallback_executor {
using namespace ::qo::mod::foundation;
namespace py = pybind11;
namespace {

// Runs alternative operations one after another until one gives a result other than None. For each
// step, Execute asks the step's breaker for permission, runs the executor through the retry policy
// or once under the step's time limit, and reports the outcome back to the breaker. Steps,
// breakers and the policy are used through their Python attributes, so any object with the right
// attributes works. Steps run strictly in sequence and all receive the same arguments.
struct FallbackStep {
  std::string name;
  py::object executor;
  py::object circuit_breaker;
  double timeout_ms = 5000.0;
};

// Both members are Python objects that may lead back to this executor, for example through a
// step's closure, which is why the class is registered with GcMembers.
struct FallbackExecutor {
  py::list steps;
  py::object retry_policy;
};

qo::py::Task<py::object> Execute(py::object self, py::args args, py::kwargs kwargs) {
  FallbackExecutor& ex = qo::py::Self<FallbackExecutor>(self);
  // The coroutine takes its own references to the list and the policy, so both stay alive across
  // the awaits below.
  py::list steps = ex.steps;
  py::object policy = ex.retry_policy;
  // Iterates over a copy, because other code can change the list while a step is suspended; such a
  // change counts from the next execute.
  for (py::handle step_handle : qo::py::ItemsCopy(steps)) {
    py::object step = py::reinterpret_borrow<py::object>(step_handle);
    py::object breaker = step.attr("circuit_breaker");
    // A refused step is passed over with nothing recorded on its breaker, since no call was made.
    if (!breaker.is_none() && !py::bool_(breaker.attr("allow_request")())) continue;
    py::object executor = step.attr("executor");
    bool failed = false;
    py::object result;
    // own number: a RetryPolicy's max_retries, an int64 field
    const bool retried = py::cast<int64_t>(policy.attr("max_retries")) > 0;
    // Read before the step runs, outside the failures that pass on to the next step: a NaN limit is
    // the caller's mistake, not the step's.
    const double limit_s = retried ? 0.0 : *qo::py::ReadTime(step.attr("timeout_ms"), "FallbackStep timeout_ms", {.negative_ok = true}) / 1000.0;
    try {
      if (retried) {
        // The policy calls the executor itself, once per attempt, so each retry gets a fresh
        // operation. The step's timeout_ms plays no part on this path, and the breaker sees one
        // outcome for the whole series of attempts.
        result = co_await qo::py::Await(policy.attr("execute")(executor, *args, **kwargs));
      } else {
        py::object operation = executor(*args, **kwargs);
        if (qo::py::IsAwaitable(operation)) {
          // The limit is in seconds here: the default of 5000.0 ms gives 5.0. Running out of time
          // raises an error inside this try, so it is handled like a failure of the step.
          result = co_await qo::py::WaitFor(std::move(operation), limit_s);
        } else {
          // A plain callable has already finished, so its value is the result and no time limit
          // applies to it.
          result = std::move(operation);
        }
      }
    } catch (py::error_already_set& e) {
      // Interrupts and other non-ordinary errors end the whole chain at once, and the later steps
      // are not tried.
      if (!qo::py::IsOrdinary(e)) throw;
      failed = true;
    }
    if (failed) {
      if (!breaker.is_none()) breaker.attr("record_failure")();
      continue;
    }
    // Returning None is still a success for the breaker, although the chain moves on. If A returns
    // None, B raises and C returns 7, A records a success, B a failure, and the result is 7.
    if (!breaker.is_none()) breaker.attr("record_success")();
    if (!result.is_none()) co_return result;
  }
  // Reached when every step was refused, failed or returned None, and also for an empty list. The
  // caller cannot tell these cases apart, as step errors are not raised.
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::foundation::resilience::fallback_executor

namespace qo::modules {

void BindFoundationResilienceFallbackExecutor(py::module_& m) {
  using namespace ::qo::mod::foundation::resilience::fallback_executor;
  qo::py::ImportModule("quarlo.foundation.resilience.circuit_breaker");
  py::object retry_cls =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kFoundationRetryPolicy));
  qo::py::Record<FallbackStep> step(m, "FallbackStep",
                                    "One alternative of a fallback chain: a name, an operation factory, an optional "
                                    "circuit breaker and the time limit of a run without retries (milliseconds; 0 "
                                    "or less times the run out at once; NaN is refused with ValueError).");
  step.field("name", &FallbackStep::name)
      .field("executor", &FallbackStep::executor)
      .field("circuit_breaker", &FallbackStep::circuit_breaker, qo::py::kNone)
      .field("timeout_ms", &FallbackStep::timeout_ms, 5000.0);
  qo::mod::time_checks::CheckTimesAfterInit(step.cls(), "FallbackStep", [](const FallbackStep& s) {
    qo::py::ReadTime(s.timeout_ms, "FallbackStep timeout_ms", {.negative_ok = true});
  });
  py::class_<FallbackExecutor> cls(
      m, "FallbackExecutor",
      "Tries its steps in order with the same arguments and returns the first result "
      "that is not None; a step whose breaker refuses is passed over.",
      qo::py::GcMembers<FallbackExecutor, &FallbackExecutor::steps, &FallbackExecutor::retry_policy>());
  cls.def(py::init([retry_cls](py::object steps, py::object retry_policy) {
            // The default policy has max_retries 3, so an executor made without a policy takes the
            // retry path, with up to 4 attempts per step.
            if (retry_policy.is_none()) retry_policy = retry_cls();
            // py::list keeps an argument that is already a list as the same object and converts
            // anything else to a new list. A caller's later changes to its own list are thus seen
            // by the next execute.
            return FallbackExecutor{py::list(steps), std::move(retry_policy)};
          }),
          py::arg("steps"), py::arg("retry_policy") = py::none());
  cls.def_property_readonly("_steps", [](FallbackExecutor& self) { return self.steps; });
  cls.def_property_readonly("_retry_policy", [](FallbackExecutor& self) { return self.retry_policy; });
  qo::py::DefAsync(cls, "execute", py::cpp_function(&Execute), "self, *args, **kwargs",
                   "Runs the steps in order (through the retry policy when its max_retries is above 0, else once "
                   "under the step's time limit) and returns the first result that is not None, or None. Ordinary "
                   "errors of a step are recorded on its breaker and the next step is tried.");
  m.attr("__all__") = py::list(py::make_tuple("FallbackStep", "FallbackExecutor"));
}

}  // namespace qo::modules
