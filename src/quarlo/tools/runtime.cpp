// quarlo.tools.runtime: ToolRuntime, the tool execution facade. One call runs through a fixed
// pipeline (lookup among the providers by priority, permission check, validators, guarded
// invocation with a per-attempt time-out, retries and a per-tool circuit breaker, result
// transformers) and comes back as a ToolRuntimeResult; failures of the run itself are results,
// refusals before the run raise. Batches run under a concurrency cap and a cost budget; discovery
// lists and ranks the providers' tools.
//
// Concurrency: everything runs on the event loop thread with the GIL held. The breaker map is the
// only state changed after construction; breaker operations never suspend, so no lock is needed.
// Discovery collects and filters the providers' listings a stretch at a time between passes of the
// loop.
#include <memory>
#include <string>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/retry.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/tools/selection.hpp"

namespace qo::mod::tools::runtime {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

using qo::py::Await;
using qo::py::Task;

// Shared by the warnings logged here and by the module binding at the end, so both name the same
// logger.
constexpr char kLogger[] = "quarlo.tools.runtime";

// The id is the text form of a fresh uuid4. ExecuteImpl takes one per run and ExecuteBatch one per
// rejected call, so two runs of the same tool call can be told apart.
std::string NewExecutionId() {
  py::handle uuid4 = qo::py::Imported(qo::py::ImportName::kUuidUuid4);
  return qo::py::Str(uuid4());
}

// Imported() hands out a handle, so the class is borrowed into an owning object that a coroutine
// can keep while it uses it.
py::object ResultClass() {
  return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kToolRuntimeResult));
}

// The runtime's collaborators, fixed at construction, and its breakers (tool name -> breaker), the
// only state it changes afterwards.
struct RuntimeState {
  // Asked for a provider by name, for the names it knows, or for the providers in priority order.
  py::object provider_registry;
  py::object tool_registry;
  py::object permission_checker;
  // Holds the time-out, the retry policy, the breaker template and the batch limits. Its fields
  // are read when a call needs them, so a change to the policy object reaches later calls.
  py::object policy;
  // Any iterable will do: ValidateAll turns it into a list before walking it.
  py::object validators;
  py::object transformers;
  // A dict filled by BreakerFor on the first guarded run of each tool name. Entries are not
  // removed by the code here, so a tool's failure history lasts as long as the runtime.
  py::object breakers;
  // May be None, unlike the other members, which the constructor fills with a default.
  py::object middleware;
};

// A collaborator of the runtime `self` (TypeError for any other object). A member the collector has
// cleared reads as a RuntimeError, never as a null object.
py::object Member(py::handle self, py::object RuntimeState::*member) {
  // The value is returned as a new reference, so a step that suspends keeps its collaborator alive
  // even if the runtime is cleared in the meantime.
  const py::object& value = qo::py::Self<RuntimeState>(self).*member;
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, "ToolRuntime state was cleared");
  return value;
}

// ---------------------------------------------------------------------------------------------
// Pipeline steps

Task<> DiscoverTool(py::object self, py::object name, py::object provider_name) {
  // Answers a (descriptor, provider) tuple. With a provider name, that provider alone is asked and
  // there is no fallback to the others; without one, the first provider in priority order that has
  // the tool wins. ExecuteImpl, Describe and the bound _discover_tool rely on the tuple's order.
  py::object registry = Member(self, &RuntimeState::provider_registry);
  if (!provider_name.is_none()) {
    py::object provider = registry.attr("get")(provider_name);
    bool has = false;
    // An unknown provider leaves `has` false, so it ends in the same mismatch error as a known
    // provider that lacks the tool.
    if (!provider.is_none()) has = qo::py::Truthy(co_await Await(provider.attr("has_tool")(name)));
    if (!has) {
      qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolProviderMismatchError), name, provider_name,
                    registry.attr("list_providers")());
    }
    py::object descriptor = co_await Await(provider.attr("describe")(name));
    co_return py::make_tuple(descriptor, provider);
  }
  py::list providers = registry.attr("list_by_priority")();
  // The loop suspends at each has_tool, and other code may then change the registry's list, so it
  // walks a copy. The providers are asked one after another, because the priority order decides
  // between two that both have the tool.
  for (py::handle p : qo::py::ItemsCopy(providers)) {
    py::object provider = py::reinterpret_borrow<py::object>(p);
    if (qo::py::Truthy(co_await Await(provider.attr("has_tool")(name)))) {
      py::object descriptor = co_await Await(provider.attr("describe")(name));
      co_return py::make_tuple(descriptor, provider);
    }
  }
  // Describe depends on this exact error class to tell "no such tool" from a provider that failed.
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolNotFoundError), name);
}

void CheckPermissions(py::handle self, py::handle descriptor, py::handle context) {
  py::object permissions = qo::py::AttrOr(context, "user_permissions", py::none());
  // A context with no user_permissions, with None or with an empty value is checked as an empty
  // list, so the checker and the error below get a list and not None.
  if (permissions.is_none() || !qo::py::Truthy(permissions)) permissions = py::list();
  py::object result = Member(self, &RuntimeState::permission_checker).attr("check")(descriptor, permissions);
  // Returning normally means granted; a refusal leaves as an exception. ExecuteImpl calls this
  // outside its try block, so the refusal reaches the caller as a raise and not as a failed
  // result.
  if (qo::py::Truthy(result.attr("granted"))) return;
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolPermissionDeniedError), descriptor.attr("name"),
                descriptor.attr("required_permissions"), permissions);
}

Task<> ValidateAll(py::object self, py::object tool_call, py::object descriptor, py::object context) {
  py::list validators(Member(self, &RuntimeState::validators));
  // Validators run one at a time and the first rejection raises, so later ones are not asked. The
  // copy keeps the loop steady if the validators list changes while one is awaited.
  for (py::handle v : qo::py::ItemsCopy(validators)) {
    py::object result = co_await Await(v.attr("validate")(tool_call, descriptor, context));
    if (!qo::py::Truthy(result.attr("valid"))) {
      py::object error = result.attr("error");
      // A rejection with no error text, either None or empty, still gets a readable reason.
      py::object reason = (!error.is_none() && qo::py::Truthy(error)) ? error : py::str("validation failed");
      qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolValidationError), tool_call.attr("name"), reason);
    }
  }
  // The task has to yield a Python object, since _validate hands it to Python callers.
  co_return py::none();
}

py::object TransformResult(py::handle self, py::object value, py::handle descriptor, py::handle context) {
  py::list transformers(Member(self, &RuntimeState::transformers));
  // Each transformer receives the output of the one before it, so list order matters: with [a, b]
  // the result is b(a(value)). With no transformers the value comes back unchanged. The calls are
  // synchronous; an awaitable returned by transform would be passed on as the value.
  for (py::handle t : qo::py::ItemsCopy(transformers)) value = t.attr("transform")(value, descriptor, context);
  return value;
}

py::object BreakerFor(py::handle self, py::handle name) {
  py::dict breakers = Member(self, &RuntimeState::breakers);
  // The factory runs just when the name has no breaker yet. The thresholds are copied from the
  // policy's template at that moment, so each tool counts its own failures, and a later change to
  // the template does not reach breakers that already exist.
  return qo::py::DictItemOrAdd(breakers, name, [&] {
    py::handle breaker_cls = qo::py::Imported(qo::py::ImportName::kToolsPolicyCircuitBreaker);
    py::object tmpl = Member(self, &RuntimeState::policy).attr("circuit_breaker");
    return breaker_cls(py::arg("failure_threshold") = tmpl.attr("_failure_threshold"),
                       py::arg("recovery_timeout_ms") = tmpl.attr("_recovery_timeout_ms"));
  });
}

bool WeCancelled(py::handle scope) {
  // No scope means no deadline was entered, so the deadline cannot have caused the failure.
  if (scope.is_none()) return false;
  // asyncio.Timeout.expired() tells our own deadline apart from a TimeoutError the tool raised by
  // itself; the exception type alone cannot do that.
  return qo::py::Truthy(scope.attr("expired")());
}

// Builds the final error for an attempt cut off by the deadline and returns it instead of
// throwing, so that the classifier can store it and end the retries. The run is not repeated
// because the tool was interrupted part way and may already have had effects.
py::object CancelledMidFlight(py::handle self, py::handle tool_call, py::handle cause) {
  py::object timeout_ms = Member(self, &RuntimeState::policy).attr("timeout_ms");
  py::object name = tool_call.attr("name");
  py::object error =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kToolTimeoutError))(name, timeout_ms);
  // PyException_SetCause steals a reference, so a new one is made for it; passing the borrowed
  // pointer would release the cause once too often.
  PyException_SetCause(error.ptr(), Py_NewRef(cause.ptr()));
  std::string reported = qo::py::Str(cause);
  // The time-out error asyncio raises at the deadline has no text, which gives the short warning.
  // A tool that answers the cancellation with its own error, say ValueError("half written"), gets
  // that text into the log, as the cause is otherwise seen only by those who inspect the
  // exception.
  if (!reported.empty()) {
    qo::py::LogWarning(kLogger, "tool %r was cancelled at %sms and will NOT be retried; it reported %s: %s", name,
                             timeout_ms, qo::py::TypeName(cause), reported);
  } else {
    qo::py::LogWarning(kLogger, "tool %r was cancelled at %sms and will NOT be retried", name, timeout_ms);
  }
  return error;
}

// One attempt under the runtime's deadline. Sets `*scope` to the time-out scope (asyncio.Timeout),
// `*result` on success, `*error` to the exception instance when the attempt failed with an error.
Task<void> Attempt(py::object provider, py::object tool_call, py::object context, double timeout_s,
                   py::object* scope, py::object* result, py::object* error) {
  py::handle timeout = qo::py::Imported(qo::py::ImportName::kAsyncioTimeout);
  // The scope is driven by hand, as `async with` would do it: __aenter__, the body, then __aexit__
  // on both the success and the failure path. Leaving out __aexit__ would leave the deadline armed
  // against the surrounding task.
  py::object cm = timeout(timeout_s);
  co_await Await(cm.attr("__aenter__")());
  *scope = cm;
  // The exception is carried out of the handler in this variable because C++ does not allow
  // co_await inside a catch block, and __aexit__ has to be awaited.
  py::object exc;
  try {
    *result = co_await Await(provider.attr("execute")(tool_call, context));
  } catch (...) {
    exc = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (!exc) {
    co_await Await(cm.attr("__aexit__")(py::none(), py::none(), py::none()));
    co_return;
  }
  // Py_TYPE gives a borrowed pointer and PyException_GetTraceback a new reference or null, hence
  // borrow for one and steal for the other. None replaces a null traceback, as a null object
  // cannot be passed as an argument.
  py::object exc_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())));
  py::object traceback = py::reinterpret_steal<py::object>(PyException_GetTraceback(exc.ptr()));
  if (!traceback) traceback = py::none();
  try {
    // If this returns, the scope did not convert the exception, and the original error is kept
    // below. That covers the tool's own errors and a cancellation that came from outside.
    co_await Await(cm.attr("__aexit__")(exc_type, exc, traceback));
  } catch (...) {
    // The scope turned the cancellation at its deadline into a time-out error.
    *error = qo::py::ExceptionObject(::qo::py::CurrentError());
    co_return;
  }
  *error = exc;
}

Task<> ExecuteWithPolicy(py::object self, py::object tool_call, py::object provider, py::object context) {
  py::object name = tool_call.attr("name");
  // The breaker is asked once per call, before the first attempt, and told the outcome once, after
  // the last. Three failed attempts of one call therefore count as one failure.
  py::object breaker = BreakerFor(self, name);
  if (!qo::py::Truthy(breaker.attr("allow_request")())) {
    qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolCircuitBreakerOpenError), name,
                  breaker.attr("failure_count"));
  }
  // Held for the whole call, so the time-out and the retry count come from the same policy object.
  py::object policy = Member(self, &RuntimeState::policy);
  // Read at each call: the policy's fields may have changed since it was made.
  double timeout_s = *qo::py::ReadTime(policy.attr("timeout_ms"), "ToolExecutionPolicy timeout_ms", {.negative_ok = true}) / 1000.0;
  // Written by the classifier and read after the loop. It stays None if no failure was classified,
  // which ends as "unknown error" below.
  py::object last_error = py::none();
  long long max_retries = qo::py::ReadCount(policy.attr("retry").attr("max_retries"), "RetryPolicy max_retries", qo::py::kNoFloor);
  // What one attempt leaves behind. A set `error` marks a failure, and `scope` lets the classifier
  // ask whether the deadline fired.
  struct Outcome {
    py::object scope, result, error;
  };
  qo::py::retry::Policy driver;
  // Retries come on top of the first attempt: max_retries 2 gives 3 attempts. The cap is applied
  // before the addition, so the sum is at most 1000000001 and fits a 32-bit long.
  driver.attempts = static_cast<long>(std::min(max_retries, 1000000000LL) + 1);
  // The delay is asked of the runtime's retry policy after each failure.
  driver.backoff = qo::py::retry::Backoff::Computed([self](long attempt) {
    py::object retry = Member(self, &RuntimeState::policy).attr("retry");
    py::object delay = retry.attr("calculate_delay")(attempt);
    // calculate_delay answers in milliseconds and the driver gets seconds: 250 becomes 0.25.
    return *qo::py::ReadNumber(delay, "calculate_delay()", qo::py::kAsFloat) / 1000.0;  // float() of it
  });
  // Each attempt gets a fresh Outcome and a fresh deadline, so the time-out bounds one attempt and
  // not the whole call. The pointers passed to Attempt point into this coroutine's frame, which
  // stays alive while Attempt is awaited.
  std::function<Task<Outcome>(long)> attempt = [provider, tool_call, context, timeout_s](long) -> Task<Outcome> {
    Outcome out;
    out.scope = py::none();
    co_await Attempt(provider, tool_call, context, timeout_s, &out.scope, &out.result, &out.error);
    co_return out;
  };
  // A time-out reported by the tool is retried; one our deadline caused is final, as is an error
  // the tool marks as not retryable.
  qo::py::retry::Classifier<Outcome> classify = [&](const Outcome& out, long) {
    using qo::py::retry::Verdict;
    // kDone means "stop", not "succeeded": it is also the verdict for final failures, so the code
    // after the loop has to look at `error` again.
    if (!out.error) return Verdict::kDone;
    // Attempt has already let the scope turn a cancellation at the deadline into a time-out error,
    // so one that still arrives here came from outside. It is thrown on instead of being recorded
    // as a failure of the tool.
    if (!qo::py::IsOrdinary(out.error)) qo::py::ThrowException(out.error);  // cancellation of the caller
    // This test comes before the TimeoutError test. In the other order a time-out caused by our
    // deadline would look like one reported by the tool and be retried.
    bool deadline_fired = WeCancelled(out.scope);
    if (deadline_fired) {
      last_error = CancelledMidFlight(self, tool_call, out.error);
      return Verdict::kDone;
    }
    // Only a plain TimeoutError is rewritten, to put the tool's name into its message. One that is
    // also a ToolError keeps its own text and goes on to the `retryable` check.
    if (PyErr_GivenExceptionMatches(out.error.ptr(), PyExc_TimeoutError) &&
        !PyObject_IsInstance(out.error.ptr(), qo::py::Imported(qo::py::ImportName::kToolError).ptr())) {
      last_error = py::reinterpret_borrow<py::object>(PyExc_TimeoutError)("tool '" + qo::py::Str(name) +
                                                                           "' reported a timeout");
      return Verdict::kRetry;
    }
    last_error = out.error;
    // An error without the attribute counts as retryable; a tool has to set it to a false value to
    // stop the retries.
    py::object retryable = qo::py::AttrOr(out.error, "retryable", py::bool_(true));
    return qo::py::Truthy(retryable) ? Verdict::kRetry : Verdict::kDone;
  };
  // The classifier captures this frame's locals by reference. That holds because this coroutine
  // stays suspended in its own frame until the run has finished.
  auto run = qo::py::retry::Run<Outcome>(std::move(driver), std::move(attempt), std::move(classify));
  std::optional<Outcome> outcome = co_await std::move(run);
  if (outcome && !outcome->error) {
    breaker.attr("record_success")();
    co_return outcome->result;
  }
  breaker.attr("record_failure")();
  // A time-out error keeps its type, so callers can tell it from other failures by the error code.
  // Everything else is wrapped as an execution error that carries the last failure's text.
  if (qo::py::IsInstance(last_error, qo::py::Imported(qo::py::ImportName::kToolTimeoutError)))
    qo::py::ThrowException(last_error);
  std::string reason = last_error.is_none() ? "" : qo::py::Str(last_error);
  if (reason.empty()) reason = "unknown error";
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolExecutionError), name, reason);
}

Task<> ExecuteImpl(py::object self, py::object tool_call, py::object context, py::object provider_name) {
  std::string execution_id = NewExecutionId();
  // Taken before the lookup, so latency_ms covers lookup, checks, all attempts and the waits
  // between them and, on success, the transformers.
  double start = ::qo::telemetry::MonotonicSeconds();
  py::tuple found = co_await DiscoverTool(self, tool_call.attr("name"), provider_name);
  py::object descriptor = found[0];
  py::object provider = found[1];
  // Lookup, permissions and validators stand outside the try block below, so their refusals raise.
  // Permissions are checked before the validators, so a caller who may not use the tool does not
  // set them running.
  CheckPermissions(self, descriptor, context);
  co_await ValidateAll(self, tool_call, descriptor, context);
  py::object raw, failure;
  try {
    // An open breaker is refused inside this call, so unlike the earlier refusals it comes back as
    // a failed result.
    raw = co_await ExecuteWithPolicy(self, tool_call, provider, context);
  } catch (...) {
    // Cancellation and other non-ordinary exceptions must pass through; turning them into a result
    // would hide from the event loop that the task was cancelled.
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  py::object result_cls = ResultClass();
  if (failure) {
    double latency = ::qo::telemetry::ElapsedMs(start);
    // error_code is the exception's type name, for example the execution error's class for a tool
    // that kept failing. The permission and validation flags are left at the result class's
    // defaults here.
    co_return result_cls(py::arg("call_id") = tool_call.attr("id"), py::arg("tool_name") = tool_call.attr("name"),
                         py::arg("success") = false, py::arg("error_code") = qo::py::TypeName(failure),
                         py::arg("error_message") = qo::py::Str(failure), py::arg("provider") = provider.attr("name"),
                         py::arg("execution_id") = execution_id, py::arg("latency_ms") = latency);
  }
  // Runs outside the try block, so an exception from a transformer raises to the caller even
  // though the tool itself succeeded and its breaker recorded a success.
  py::object output = TransformResult(self, raw, descriptor, context);
  double latency = ::qo::telemetry::ElapsedMs(start);
  // True means at least one validator was configured; the call could not have come this far had
  // one rejected it.
  bool validated = py::len(Member(self, &RuntimeState::validators)) > 0;
  co_return result_cls(py::arg("call_id") = tool_call.attr("id"), py::arg("tool_name") = tool_call.attr("name"),
                       py::arg("success") = true, py::arg("output") = output,
                       py::arg("provider") = provider.attr("name"), py::arg("execution_id") = execution_id,
                       py::arg("latency_ms") = latency, py::arg("permission_checked") = true,
                       py::arg("validation_performed") = validated);
}

Task<> Execute(py::object self, py::object tool_call, py::object context, py::object provider) {
  // Read directly and not through Member, which raises on a null member: here null, None and an
  // empty chain all mean the same, that the pipeline runs without middleware.
  py::object middleware = qo::py::Self<RuntimeState>(self).middleware;
  if (middleware && !middleware.is_none() && qo::py::Truthy(middleware.attr("middleware"))) {
    // The chain gets the pipeline as a callable that takes the tool call, so middleware may pass
    // on a different call than it received. Context and provider are captured and stay as the
    // caller gave them. Middleware that does not call the handler skips the whole pipeline,
    // permission check included.
    py::cpp_function handler(
        [self, context, provider](py::object tc) { return ExecuteImpl(self, tc, context, provider); },
        py::name("_handler"));
    co_return co_await Await(middleware.attr("execute")(tool_call, handler));
  }
  co_return co_await ExecuteImpl(self, tool_call, context, provider);
}

// ---------------------------------------------------------------------------------------------
// Discovery

const char* kTagsRefusal =
    "ToolDiscoveryQuery.tags is not honoured by discover(): it was accepted and ignored, which returned the whole "
    "catalog. Filter descriptor.tags yourself, or use search_text= \xE2\x80\x94 that path does score tags.";
const char* kCapabilitiesRefusal =
    "ToolDiscoveryQuery.capabilities is not honoured by discover(): it was accepted and ignored, which returned the "
    "whole catalog. Filter descriptor.capabilities yourself.";

// Descriptors looked at between two looks at the loop's slice: a catalog of many thousand tools
// (one MCP server's) is collected and filtered over several passes of the loop.
constexpr Py_ssize_t kDiscoverStretch = 32;

// The descriptors of `in` (the function's own list) whose `field` equals `wanted`, in order.
Task<py::list> KeepWhere(py::list in, const char* field, py::object wanted) {
  py::list out;
  qo::py::LoopSlicer slicer;
  Py_ssize_t seen = 0;
  // The comparison is Python equality and can run user code, and Pass() suspends, so a copy is
  // walked. With a stretch of 32 the loop gets its chance at items 32, 64 and so on.
  for (py::handle d : qo::py::ItemsCopy(in)) {
    if (++seen % kDiscoverStretch == 0) co_await slicer.Pass();
    if (qo::py::Equal(d.attr(field), wanted)) out.append(d);
  }
  co_return out;
}

Task<> Discover(py::object self, py::object query) {
  // Both refusals come before any provider is asked. An empty tags value passes, while for
  // capabilities anything other than None is refused, even an empty collection.
  if (qo::py::Truthy(query.attr("tags"))) qo::py::RaiseBuiltin(PyExc_ValueError, kTagsRefusal);
  if (!query.attr("capabilities").is_none()) qo::py::RaiseBuiltin(PyExc_ValueError, kCapabilitiesRefusal);
  py::list collected;
  py::list providers = Member(self, &RuntimeState::provider_registry).attr("list_by_priority")();
  qo::py::LoopSlicer slicer;
  // Counts across all providers, so many small listings yield to the loop as regularly as one
  // large listing.
  Py_ssize_t seen = 0;
  for (py::handle p : qo::py::ItemsCopy(providers)) {
    py::object provider = py::reinterpret_borrow<py::object>(p);
    // An unhealthy provider is left out with a warning and the others are still listed. An
    // exception from health_check or list_tools is not caught and ends the whole discovery.
    if (qo::py::Truthy(co_await Await(provider.attr("health_check")()))) {
      py::object listed = co_await Await(provider.attr("list_tools")());
      for (py::handle d : py::iter(listed)) {
        if (++seen % kDiscoverStretch == 0) co_await slicer.Pass();
        // Descriptors go into a list of our own, so the filters below leave the provider's listing
        // untouched. The same tool name offered by two providers appears twice, in priority order.
        collected.append(d);
      }
    } else {
      qo::py::LogWarning(kLogger, "tool provider %s skipped by discover(): health check failed", provider.attr("name"));
    }
  }
  // The filters narrow one after another, so a descriptor must pass all that are set. An empty
  // name or provider counts as not set, whereas for category only None does: an empty category is
  // compared like any other.
  py::object name = query.attr("name");
  if (!name.is_none() && qo::py::Truthy(name)) collected = co_await KeepWhere(collected, "name", name);
  py::object category = query.attr("category");
  if (!category.is_none()) collected = co_await KeepWhere(collected, "category", category);
  py::object provider = query.attr("provider");
  if (!provider.is_none() && qo::py::Truthy(provider)) {
    collected = co_await KeepWhere(collected, "provider", provider);
  }
  // A false `enabled` switches the filter off, so enabled and disabled tools both come back; it
  // does not select the disabled ones.
  if (qo::py::Truthy(query.attr("enabled"))) {
    py::list enabled;
    // `collected` is this function's (KeepWhere answers a new list): no user code can reach it.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(collected.ptr()); ++i) {
      if (i % kDiscoverStretch == kDiscoverStretch - 1) co_await slicer.Pass();
      // Owned, because reading `enabled` can run Python code.
      py::object d = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(collected.ptr(), i));
      if (qo::py::Truthy(d.attr("enabled"))) enabled.append(d);
    }
    collected = enabled;
  }
  py::object search_text = query.attr("search_text");
  // Any text other than None goes to the ranking, an empty one included. top_k is read on this
  // path alone, so without search_text the full filtered list is returned.
  if (!search_text.is_none()) {
    co_return ::qo::mod::tools::selection::RankDescriptors(search_text, collected, query.attr("top_k"));
  }
  co_return collected;
}

Task<> Describe(py::object self, py::object name) {
  py::object found;
  try {
    // No provider name is passed, so the mismatch error cannot arise and not-found is the one
    // lookup failure to translate.
    found = co_await DiscoverTool(self, name, py::none());
  } catch (py::error_already_set& e) {
    // Errors raised by a provider are passed on; answering None for them would make a broken
    // provider look like a missing tool.
    if (!e.matches(qo::py::Imported(qo::py::ImportName::kToolNotFoundError))) throw;
    found = py::object();
  }
  if (!found) co_return py::none();
  co_return py::reinterpret_borrow<py::tuple>(found)[0];
}

// ---------------------------------------------------------------------------------------------
// Batches

Task<> RunOne(py::object self, long index, py::object tc, py::object context, py::dict rejections,
              std::shared_ptr<qo::py::AsyncLock> semaphore) {
  // Keyed by position in the batch, not by call id, so two calls with the same id or name keep
  // separate verdicts.
  py::int_ key(index);
  // A rejected call returns its prepared result without waiting for a slot or reaching the
  // pipeline.
  if (rejections.contains(key)) co_return rejections[key];
  // Goes through the Python attribute and not Execute(), so an override of `execute` in a subclass
  // applies to batches as well.
  if (!semaphore) co_return co_await Await(self.attr("execute")(tc, context));
  co_await semaphore->Acquire();
  // Made right after Acquire, so the slot is given back however the call ends, exceptions
  // included. Without it a raising call would keep its slot and could stall the rest of the batch.
  qo::py::LockGuard guard(*semaphore);
  co_return co_await Await(self.attr("execute")(tc, context));
}

Task<> ExecuteBatch(py::object self, py::object tool_calls, py::object context) {
  py::object policy = Member(self, &RuntimeState::policy);
  py::object max_concurrent = policy.attr("max_concurrent");
  py::object budget_limit = policy.attr("budget_limit");
  py::list calls(tool_calls);
  std::vector<py::object> tasks;
  // With neither limit set there is nothing to queue or price, so the calls are gathered directly.
  if (max_concurrent.is_none() && budget_limit.is_none()) {
    for (py::handle tc : qo::py::ItemsCopy(calls)) tasks.push_back(self.attr("execute")(tc, context));
    py::object results = co_await qo::py::Gather(tasks);
    co_return py::list(results);
  }
  std::shared_ptr<qo::py::AsyncLock> semaphore;
  // bool is a subclass of int in Python, so True would otherwise be read as a cap of 1. None,
  // other types and values below 1 leave the semaphore empty, and the calls then run without a
  // cap.
  if (PyLong_Check(max_concurrent.ptr()) && !PyBool_Check(max_concurrent.ptr())) {
    // a cap past an int's range caps nothing a batch holds
    const long long cap = qo::py::ReadCount(max_concurrent, "max_concurrent", qo::py::kNoFloor);
    // The lock takes an int, so a cap of 3000000000 is cut to INT_MAX instead of wrapping to a
    // negative number.
    if (cap >= 1) semaphore = std::make_shared<qo::py::AsyncLock>(static_cast<int>(std::min<long long>(cap, INT_MAX)));
  }
  py::dict rejections;
  // The budget is settled for the whole batch before any call starts, from the declared cost of
  // each tool. Calls are admitted in input order, and retries or failures do not change the sum.
  if (!budget_limit.is_none()) {
    py::object running_cost = py::float_(0.0);
    long index = 0;
    for (py::handle tc : qo::py::ItemsCopy(calls)) {
      py::object descriptor = co_await Await(self.attr("_describe_for_budget")(tc.attr("name")));
      // A tool that no provider has is priced at zero, so its own run reports it as not found.
      py::object cost = descriptor.is_none() ? py::object(py::float_(0.0))
                                             : descriptor.attr("capabilities").attr("cost_per_invocation");
      py::object total = running_cost + cost;
      int over = PyObject_RichCompareBool(total.ptr(), budget_limit.ptr(), Py_GT);
      if (over < 0) throw py::error_already_set();
      // Just a total above the limit is refused; reaching it exactly is allowed. A rejected call
      // does not add to the running cost, so a cheaper one behind it can still fit: with limit 10
      // and costs 6, 5, 3 the totals are 6 (run), 11 (rejected) and 9 (run).
      if (over == 1) {
        py::object error = py::reinterpret_borrow<py::object>(
            qo::py::Imported(qo::py::ImportName::kToolBudgetExceededError))(tc.attr("name"), budget_limit, total);
        rejections[py::int_(index)] = ResultClass()(
            py::arg("call_id") = tc.attr("id"), py::arg("tool_name") = tc.attr("name"), py::arg("success") = false,
            py::arg("error_code") = qo::py::TypeName(error), py::arg("error_message") = qo::py::Str(error),
            py::arg("provider") = descriptor.is_none() ? py::object(py::str("")) : descriptor.attr("provider"),
            py::arg("execution_id") = NewExecutionId());
      } else {
        running_cost = total;
      }
      // Advances for rejected and admitted calls alike, so the keys match the positions RunOne is
      // given below.
      ++index;
    }
  }
  long index = 0;
  for (py::handle tc : calls) {
    // Rejected calls get a task too, which keeps one result per input call at the same position.
    // The semaphore is shared by all tasks, and each holds a reference to it.
    tasks.push_back(RunOne(self, index++, py::reinterpret_borrow<py::object>(tc), context, rejections, semaphore)
                        .ToPython("_run_one"));
  }
  py::object results = co_await qo::py::Gather(tasks);
  co_return py::list(results);
}

}  // namespace
}  // namespace qo::mod::tools::runtime

namespace qo::modules {

// Registers ToolRuntime and exposes the single pipeline steps under underscore names next to the
// public methods. ExecuteBatch looks up `execute` and `_describe_for_budget` by these names at run
// time, so renaming either binding breaks batches.
void BindToolsRuntime(py::module_& m) {
  using namespace ::qo::mod::tools::runtime;
  m.doc() = "The tool execution facade.";
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  // The state holds Python objects that can refer back to the runtime, so its members are listed
  // for the cycle collector. A py::object added to RuntimeState has to be added here as well, or
  // cycles through it cannot be collected.
  py::class_<RuntimeState> cls(
      m, "ToolRuntime",
      "Runs tool calls through lookup, permission check, validation, guarded invocation "
      "(time-out, retries, circuit breaker) and result transformers.",
      qo::py::GcMembers<RuntimeState, &RuntimeState::provider_registry, &RuntimeState::tool_registry,
                        &RuntimeState::permission_checker, &RuntimeState::policy, &RuntimeState::validators,
                        &RuntimeState::transformers, &RuntimeState::breakers, &RuntimeState::middleware>());
  cls.def(py::init([](py::object provider_registry, py::object tool_registry, py::object permission_checker,
                      py::object policy, py::object validators, py::object transformers, py::object middleware) {
            using qo::py::ImportName;
            // Builds the default by calling the class without arguments, and just when None was
            // given; any other value is taken as it is, even a falsy one.
            auto make = [](py::object given, ImportName cls) {
              return given.is_none() ? py::reinterpret_borrow<py::object>(qo::py::Imported(cls))() : given;
            };
            RuntimeState state;
            state.provider_registry = make(provider_registry, ImportName::kToolProviderRegistry);
            state.tool_registry = make(tool_registry, ImportName::kToolRegistry);
            state.permission_checker = make(permission_checker, ImportName::kPermissionChecker);
            state.policy = make(policy, ImportName::kToolExecutionPolicy);
            // A non-empty list is held by reference, so validators the caller adds to it later
            // take effect. An empty one is replaced by a new list, and later additions to the
            // caller's own list are then not seen. Transformers follow the same rule.
            state.validators = (validators.is_none() || !qo::py::Truthy(validators)) ? py::list() : validators;
            state.transformers = (transformers.is_none() || !qo::py::Truthy(transformers)) ? py::list() : transformers;
            state.breakers = py::dict();
            state.middleware = middleware;
            return state;
          }),
          py::arg("provider_registry") = py::none(), py::arg("tool_registry") = py::none(),
          py::arg("permission_checker") = py::none(), py::arg("policy") = py::none(),
          py::arg("validators") = py::none(), py::arg("transformers") = py::none(),
          py::arg("middleware") = py::none());
  // `cls` is captured by reference for use during this function, while the getter copies the
  // member pointer because it lives on with the class.
  auto field = [&cls](const char* name, py::object RuntimeState::*member, const char* doc) {
    cls.def_property_readonly(
        name, [member](py::handle self) { return Member(self, member); }, doc);
  };
  field("provider_registry", &RuntimeState::provider_registry, "The provider registry the runtime searches.");
  field("_provider_registry", &RuntimeState::provider_registry, "The provider registry the runtime searches.");
  field("_tool_registry", &RuntimeState::tool_registry, "The tool registry (held, never consulted).");
  field("_permission_checker", &RuntimeState::permission_checker, "The checker of the permission step.");
  field("_policy", &RuntimeState::policy, "The execution policy (time-out, retries, breaker, batch limits).");
  field("_validators", &RuntimeState::validators, "The validators, run in list order.");
  field("_transformers", &RuntimeState::transformers, "The result transformers, applied in list order.");
  field("_breakers", &RuntimeState::breakers, "Tool name -> circuit breaker, one per tool run so far.");
  cls.def_property_readonly(
      "_middleware", [](py::handle self) -> py::object {
        // A cleared member reads as None here, where the other properties raise.
        const py::object& chain = qo::py::Self<RuntimeState>(self).middleware;
        return chain ? chain : py::none();
      },
      "The middleware chain, or None.");
  qo::py::DefAsync(cls, "execute", [](py::object self, py::object tool_call, py::object context, py::object provider) {
    return Execute(self, tool_call, context, provider);
  }, "self, tool_call, context, *, provider=None",
     "Runs one ToolCall and returns its ToolRuntimeResult (through the middleware chain when one is installed).");
  qo::py::DefAsync(cls, "_execute_impl", [](py::object self, py::object tool_call, py::object context, py::object provider_name) {
    return ExecuteImpl(self, tool_call, context, provider_name);
  }, "self, tool_call, context, *, provider_name=None", "The pipeline proper: lookup, checks, guarded run, transform.");
  qo::py::DefAsync(cls, "execute_batch", [](py::object self, py::object tool_calls, py::object context) {
    return ExecuteBatch(self, tool_calls, context);
  }, "self, tool_calls, context",
     "Runs the calls together (under the policy's concurrency cap and cost budget); results in input order.");
  qo::py::DefAsync(cls, "discover", [](py::object self, py::object query) { return Discover(self, query); }, "self, query",
            "The descriptors of the healthy providers' tools that match the query, ranked when it has search_text.");
  // Goes through Discover, so it has the same health checks and filter rules: enabled=False lists
  // all tools, not just the disabled ones.
  qo::py::DefAsync(cls, "list_tools", [](py::object self, py::object category, py::object provider, py::object enabled) {
    py::handle query_cls = qo::py::Imported(qo::py::ImportName::kToolDiscoveryQuery);
    return Discover(self, query_cls(py::arg("category") = category, py::arg("provider") = provider,
                                    py::arg("enabled") = enabled));
  }, "self, category=None, provider=None, enabled=True",
     "discover() with a query of these three fields.");
  qo::py::DefAsync(cls, "_discover_tool", [](py::object self, py::object name, py::object provider) {
    return DiscoverTool(self, name, provider);
  }, "self, name, *, provider=None", "The descriptor of the tool and the provider that serves it.");
  qo::py::DefAsync(cls, "describe", [](py::object self, py::object name) { return Describe(self, name); }, "self, name",
            "The descriptor of the first provider that has the tool, or None.");
  // Does the same as `describe` but under its own name, so a subclass can change how batch calls
  // are priced without changing what `describe` answers.
  qo::py::DefAsync(cls, "_describe_for_budget", [](py::object self, py::object name) { return Describe(self, name); },
                   "self, name", "The descriptor used to price a batch call, or None.");
  cls.def("_check_permissions", [](py::handle self, py::handle descriptor, py::handle context) {
    CheckPermissions(self, descriptor, context);
  }, py::arg("descriptor"), py::arg("context"));
  qo::py::DefAsync(cls, "_validate", [](py::object self, py::object tool_call, py::object descriptor, py::object context) {
    return ValidateAll(self, tool_call, descriptor, context);
  }, "self, tool_call, descriptor, context", "Runs the validators in order; the first rejection raises.");
  // Creates and stores the breaker when the name has none yet, so even a look at it adds an entry
  // to `_breakers`.
  cls.def("_breaker_for", [](py::handle self, py::object name) { return BreakerFor(self, name); }, py::arg("name"));
  cls.def_static("_we_cancelled", [](py::handle scope) { return WeCancelled(scope); }, py::arg("budget"));
  // Returns the time-out error without raising it; the caller decides what to do with it.
  cls.def("_cancelled_mid_flight", [](py::handle self, py::handle tool_call, py::handle cause) {
    return CancelledMidFlight(self, tool_call, cause);
  }, py::arg("tool_call"), py::arg("cause"));
  qo::py::DefAsync(cls, "_execute_with_policy", [](py::object self, py::object tool_call, py::object provider, py::object context) {
    return ExecuteWithPolicy(self, tool_call, provider, context);
  }, "self, tool_call, provider, context", "The guarded invocation: breaker, per-attempt time-out, retries.");
  cls.def("_transform_result", [](py::handle self, py::object result, py::handle descriptor, py::handle context) {
    return TransformResult(self, result, descriptor, context);
  }, py::arg("result"), py::arg("descriptor"), py::arg("context"));
}

}  // namespace qo::modules
