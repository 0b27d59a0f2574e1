// quarlo.runtime.policy: the settings bundle of a request pipeline and its five sections.
#include <string>

#include "bridge/names.hpp"
#include "lib/resilience/backoff.hpp"
#include "quarlo/runtime/state.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::policy {
namespace py = pybind11;

// Holds the settings as plain C++ structs, exposes them to Python as records, and turns them into
// the values a run needs. RuntimePolicy ties the five sections together as Python objects.
// PipelineTimeoutMs and BudgetFromPolicy read a section's C++ fields directly when it is the
// native type and by attribute name otherwise, so look-alike objects work too. Limits are checked
// when a record is made, through the after-init hooks set in the bind function, and not by the two
// readers.
struct RetryPolicy {
  long long max_retries = 3;
  // Any text is accepted. GetDelay matches exactly and in lower case, so "Linear" gives the
  // constant delay.
  std::string backoff_strategy = "exponential";
  double base_delay_ms = 1000.0;
  double max_delay_ms = 30000.0;
  // Null in a struct made from C++; the default list comes from the factory in the bind function.
  py::object retryable_errors;

  // Attempts count from 1 here (offset -1 for the shared back-off); "jitter" is no strategy of this
  // policy and gives the constant delay.
  double GetDelay(long long attempt) const {
    const qo::BackoffStrategy strategy = backoff_strategy == "linear"        ? qo::BackoffStrategy::kLinear
                                         : backoff_strategy == "exponential" ? qo::BackoffStrategy::kExponential
                                                                             : qo::BackoffStrategy::kConstant;
    return qo::BackoffDelayMs(strategy, base_delay_ms, max_delay_ms, attempt, 0.0, -1);
  }
};

// The defaults are 30 seconds, two minutes and five minutes. The three limits are independent:
// nothing here compares them, so a stage limit above the pipeline limit is accepted.
struct TimeoutPolicy {
  double stage_timeout_ms = 30000.0;
  double pipeline_timeout_ms = 120000.0;
  double streaming_timeout_ms = 300000.0;
};

struct ConcurrencyPolicy {
  long long max_concurrent_requests = 100;
  long long max_concurrent_per_provider = 10;
  long long max_concurrent_per_user = 5;
};

// BudgetFromPolicy copies these four values into the run's ExecutionBudget, so a new limit needs a
// place there, in CheckBudgetPolicy and in the record below.
struct BudgetPolicy {
  long long max_tokens_per_request = 10000;
  double max_cost_per_request = 1.0;
  double max_execution_time_ms = 120000.0;
  long long max_retries = 3;
};

struct PriorityPolicy {
  long long default_priority = 100;
  py::object priority_levels;
};

// The sections are Python objects rather than embedded structs, so a change made from Python to
// policy.budget is seen by the next reader, and a caller may put an object of another class in a
// section.
struct RuntimePolicy {
  py::object retry;
  py::object timeout;
  py::object concurrency;
  py::object budget;
  py::object priority;
};

// Refuses negative per-request limits: every request would fail with a bare "Budget exceeded".
void CheckBudgetPolicy(const BudgetPolicy& b) {
  // Builds one message form for all four limits; -1 tokens reads "BudgetPolicy
  // max_tokens_per_request must be 0 or more, got -1". The fields are tested in declaration order,
  // so with several bad values the first one is reported.
  auto refuse = [](const char* field, const std::string& value) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string("BudgetPolicy ") + field + " must be 0 or more, got " + value);
  };
  if (b.max_tokens_per_request < 0) refuse("max_tokens_per_request", std::to_string(b.max_tokens_per_request));
  // A sign test alone would let NaN through, since NaN < 0 is false, so ReadTime has to look at
  // the value too. It is told to accept negatives so that they reach the test below and get the
  // same message as the other fields.
  qo::py::ReadTime(b.max_cost_per_request, "BudgetPolicy max_cost_per_request", {.negative_ok = true});  // NaN neither passes nor holds
  // Goes through a Python float so the number reads as Python prints it: -0.5, where
  // std::to_string would give -0.500000.
  if (b.max_cost_per_request < 0) refuse("max_cost_per_request", qo::py::Repr(py::float_(b.max_cost_per_request)));
  qo::py::ReadTime(b.max_execution_time_ms, "BudgetPolicy max_execution_time_ms", {.negative_ok = true});
  if (b.max_execution_time_ms < 0) {
    refuse("max_execution_time_ms", qo::py::Repr(py::float_(b.max_execution_time_ms)));
  }
  if (b.max_retries < 0) refuse("max_retries", std::to_string(b.max_retries));
}

}  // namespace qo::mod::runtime::policy

namespace qo::mod::runtime {
namespace runtime_policy = qo::mod::runtime::policy;

// Policy and section are tested separately, because a native RuntimePolicy may hold a foreign
// section and the other way round. For a native section the result is a Python float; otherwise it
// is whatever object the attribute holds, unconverted. A missing attribute raises the usual
// AttributeError.
py::object PipelineTimeoutMs(py::handle policy) {
  py::object section;
  if (runtime_policy::RuntimePolicy* p = InstanceOrNull<runtime_policy::RuntimePolicy>(policy)) {
    section = p->timeout;
  } else {
    section = policy.attr("timeout");
  }
  if (runtime_policy::TimeoutPolicy* t = InstanceOrNull<runtime_policy::TimeoutPolicy>(section)) return py::float_(t->pipeline_timeout_ms);
  return section.attr("pipeline_timeout_ms");
}

// Takes the same two steps as PipelineTimeoutMs: find the section, then read it. With the default
// policy the new budget gets 10000 tokens, a cost of 1.0, 120000.0 ms and 3 retries.
py::object BudgetFromPolicy(py::handle policy) {
  py::object section;
  if (runtime_policy::RuntimePolicy* p = InstanceOrNull<runtime_policy::RuntimePolicy>(policy)) {
    section = p->budget;
  } else {
    section = policy.attr("budget");
  }
  if (runtime_policy::BudgetPolicy* b = InstanceOrNull<runtime_policy::BudgetPolicy>(section)) {
    // The arguments are positional, so their order has to follow NewBudget's parameters; several
    // are numbers that convert silently if swapped.
    return NewBudget(b->max_tokens_per_request, b->max_cost_per_request, b->max_execution_time_ms, b->max_retries);
  }
  // A foreign section may hold values of any type, so they go to the Python class as they are, not
  // through C++ numbers. The keywords also bridge the names: max_tokens_per_request becomes
  // max_tokens, and max_execution_time_ms becomes max_time_ms.
  py::handle budget_cls = qo::py::Imported(qo::py::ImportName::kExecutionBudget);
  return budget_cls(py::arg("max_tokens") = section.attr("max_tokens_per_request"),
                    py::arg("max_cost") = section.attr("max_cost_per_request"),
                    py::arg("max_time_ms") = section.attr("max_execution_time_ms"),
                    py::arg("max_retries") = section.attr("max_retries"));
}

// Calls the Python class instead of building the struct, because the section factories and the
// after-init check belong to that class; a bare C++ RuntimePolicy would have null sections.
py::object NewPolicy() { return qo::py::Imported(qo::py::ImportName::kRuntimePolicy)(); }

}  // namespace qo::mod::runtime

namespace qo::modules {

// Registers the five sections first and the bundle last. The defaults written here repeat those of
// the structs: these serve construction from Python, those serve construction from C++, so change
// both together.
void BindRuntimePolicy(py::module_& m) {
  namespace runtime_policy = qo::mod::runtime::policy;
  m.doc() = "The runtime policy of a request pipeline: retry, time-out, concurrency, budget and priority sections.";

  qo::py::Record<runtime_policy::RetryPolicy> retry(
      m, "RetryPolicy",
      "Retry settings: how many retries, the back-off (\"linear\", \"exponential\", anything else: constant)\n"
      "and its delays in milliseconds, and the error codes worth retrying. Values are kept as given, negative\n"
      "ones included (nothing in the request pipeline reads them); NaN delays are refused (ValueError).");
  retry.field("max_retries", &runtime_policy::RetryPolicy::max_retries, 3LL)
      .field("backoff_strategy", &runtime_policy::RetryPolicy::backoff_strategy, std::string("exponential"))
      .field("base_delay_ms", &runtime_policy::RetryPolicy::base_delay_ms, 1000.0)
      .field("max_delay_ms", &runtime_policy::RetryPolicy::max_delay_ms, 30000.0)
      .field("retryable_errors", &runtime_policy::RetryPolicy::retryable_errors, qo::py::Factory([] {
               // A factory makes a new list for each policy, so appending a code to one policy's
               // list leaves the others alone.
               return py::list(py::make_tuple("PROVIDER_TIMEOUT", "PROVIDER_RATE_LIMIT", "CONNECTION_ERROR"));
             }));
  // Negative delays pass here; the calls are made for the values ReadTime refuses even then, such
  // as NaN.
  qo::mod::time_checks::CheckTimesAfterInit(retry.cls(), "RetryPolicy", [](const runtime_policy::RetryPolicy& r) {
    qo::py::ReadTime(r.base_delay_ms, "RetryPolicy base_delay_ms", {.negative_ok = true});
    qo::py::ReadTime(r.max_delay_ms, "RetryPolicy max_delay_ms", {.negative_ok = true});
  });
  // The attempt is read as any int: one past 64 bits is as far along as the back-off goes.
  retry.cls().def(
      "get_delay",
      [](const runtime_policy::RetryPolicy& r, py::handle attempt) { return r.GetDelay(qo::py::ReadCount(attempt, "attempt", qo::py::kNoFloor)); },
      py::arg("attempt"),
                  "The delay in milliseconds before retry `attempt` (counted from 1), capped at max_delay_ms.");
  qo::py::DefPositionalSignature(retry.cls(), "get_delay", "self, attempt");

  qo::py::Record<runtime_policy::TimeoutPolicy> timeouts(
      m, "TimeoutPolicy",
      "Time-outs in milliseconds. The pipeline's limit bounds each run: 0 or less times the run out at once, inf\n"
      "sets no limit; NaN is refused (ValueError).");
  timeouts.field("stage_timeout_ms", &runtime_policy::TimeoutPolicy::stage_timeout_ms, 30000.0)
      .field("pipeline_timeout_ms", &runtime_policy::TimeoutPolicy::pipeline_timeout_ms, 120000.0)
      .field("streaming_timeout_ms", &runtime_policy::TimeoutPolicy::streaming_timeout_ms, 300000.0);
  // Zero and negative limits must get through, because they have a meaning of their own: the run
  // times out at once.
  qo::mod::time_checks::CheckTimesAfterInit(timeouts.cls(), "TimeoutPolicy", [](const runtime_policy::TimeoutPolicy& t) {
    qo::py::ReadTime(t.stage_timeout_ms, "TimeoutPolicy stage_timeout_ms", {.negative_ok = true});
    qo::py::ReadTime(t.pipeline_timeout_ms, "TimeoutPolicy pipeline_timeout_ms", {.negative_ok = true});
    qo::py::ReadTime(t.streaming_timeout_ms, "TimeoutPolicy streaming_timeout_ms", {.negative_ok = true});
  });

  // No after-init check is attached to this record, so zero and negative limits are kept as given.
  qo::py::Record<runtime_policy::ConcurrencyPolicy>(m, "ConcurrencyPolicy", "Concurrency limits.")
      .field("max_concurrent_requests", &runtime_policy::ConcurrencyPolicy::max_concurrent_requests, 100LL)
      .field("max_concurrent_per_provider", &runtime_policy::ConcurrencyPolicy::max_concurrent_per_provider, 10LL)
      .field("max_concurrent_per_user", &runtime_policy::ConcurrencyPolicy::max_concurrent_per_user, 5LL);

  qo::py::Record<runtime_policy::BudgetPolicy> budget(
      m, "BudgetPolicy", "Per-request limits; each run's ExecutionBudget takes them. Limits may not be negative.");
  budget.field("max_tokens_per_request", &runtime_policy::BudgetPolicy::max_tokens_per_request, 10000LL)
      .field("max_cost_per_request", &runtime_policy::BudgetPolicy::max_cost_per_request, 1.0)
      .field("max_execution_time_ms", &runtime_policy::BudgetPolicy::max_execution_time_ms, 120000.0)
      .field("max_retries", &runtime_policy::BudgetPolicy::max_retries, 3LL);
  {
    py::class_<runtime_policy::BudgetPolicy>& cls = budget.cls();
    // Runs after construction has filled the fields, so defaults and given values are checked
    // alike.
    qo::py::CheckAfterInit(cls, "BudgetPolicy", [](const runtime_policy::BudgetPolicy& b) { runtime_policy::CheckBudgetPolicy(b); });
    // The signature is plain text and is not derived from the fields. A changed default has to be
    // edited here as well as in the struct and the .field calls above.
    qo::py::DefPositionalSignature(cls, "__init__",
                                 "self, max_tokens_per_request=10000, max_cost_per_request=1.0, "
                                 "max_execution_time_ms=120000.0, max_retries=3");
  }

  qo::py::Record<runtime_policy::PriorityPolicy>(m, "PriorityPolicy", "Priorities: the default and the named levels.")
      .field("default_priority", &runtime_policy::PriorityPolicy::default_priority, 100LL)
      .field("priority_levels", &runtime_policy::PriorityPolicy::priority_levels, qo::py::Factory([] {
               // A smaller number stands for a higher level, and "normal" equals the
               // default_priority of 100. The dict is built per policy, so adding a level to one
               // does not affect another.
               py::dict d;
               d["high"] = 10;
               d["normal"] = 100;
               d["low"] = 200;
               return d;
             }));

  // The factories look up a section's class when a policy is made without that section, not while
  // this function runs. RuntimePolicy(timeout=t) thus keeps t and builds the other four.
  qo::py::Record<runtime_policy::RuntimePolicy>(
      m, "RuntimePolicy",
      "The settings bundle of a request pipeline; each section is a new instance with its defaults unless given.")
      .field("retry", &runtime_policy::RuntimePolicy::retry, qo::py::Factory([] { return qo::py::Imported(qo::py::ImportName::kRetryPolicy)(); }))
      .field("timeout", &runtime_policy::RuntimePolicy::timeout, qo::py::Factory([] { return qo::py::Imported(qo::py::ImportName::kTimeoutPolicy)(); }))
      .field("concurrency", &runtime_policy::RuntimePolicy::concurrency,
             qo::py::Factory([] { return qo::py::Imported(qo::py::ImportName::kConcurrencyPolicy)(); }))
      .field("budget", &runtime_policy::RuntimePolicy::budget, qo::py::Factory([] { return qo::py::Imported(qo::py::ImportName::kBudgetPolicy)(); }))
      .field("priority", &runtime_policy::RuntimePolicy::priority, qo::py::Factory([] { return qo::py::Imported(qo::py::ImportName::kPriorityPolicy)(); }));
  // A number where the time-out section goes (timeout=nan, timeout=30) is no section: refused when the
  // policy is made, not when a run first reads pipeline_timeout_ms.
  qo::mod::time_checks::CheckTimesAfterInit<runtime_policy::RuntimePolicy>(
      m, "RuntimePolicy", [](const runtime_policy::RuntimePolicy& p) {
        // Applies to the time-out section; the other four are stored without a check here.
        qo::mod::time_checks::RefuseNumberFor(p.timeout, "RuntimePolicy timeout", "a TimeoutPolicy");
      });

  m.attr("__all__") = py::list(py::make_tuple("RetryPolicy", "TimeoutPolicy", "ConcurrencyPolicy", "BudgetPolicy",
                                              "PriorityPolicy", "RuntimePolicy"));
}

}  // namespace qo::modules
