// quarlo.runtime.pipeline: PipelineExecutor, the request pipeline (assembly and run).
#include <vector>
#include <exception>
#include <string>

#include "bridge/async_deadline.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/instance.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/core/types.hpp"
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::pipeline {
namespace py = pybind11;
using qo::mod::runtime::Context;
using qo::mod::runtime::NativeStage;
using qo::mod::runtime::StageResult;
using qo::mod::runtime::StageStatus;

// Runs one request through an ordered list of stages and turns the outcome into one response.
// Execute prepares the context; RunGuarded puts the time limit and cancellation around the run;
// RunWithInterceptors and RunLink nest the interceptors; RunStages applies the strategy;
// SingleStage adds checks, hooks and timing to one stage. Runs share this struct, reached from the
// Python object through ExecutorOf, while the data of one run lives in its context. A failed stage
// travels upward as a result with status ERROR, and Execute turns it into an error response.
struct Executor {
  py::object stages;          // list of Stage, in run order
  py::object strategy;        // ExecutionStrategy
  py::object policy;          // RuntimePolicy
  py::object pipeline_hooks;  // list of PipelineHook
  py::object stage_hooks;     // dict: stage name -> list of StageHook
  py::object interceptors;    // list of Interceptor, sorted by priority
};

// The reference points into the Python object, so it is valid only while `self` is held. The
// coroutines below take `self` by value for that reason. A null pointer means that a Python error
// is already set.
Executor& ExecutorOf(py::handle self) {
  Executor* ex = qo::py::SelfPtr<Executor>(self.ptr());
  if (ex == nullptr) throw py::error_already_set();
  return *ex;
}

// TypeError naming the value when `value` is not an instance of the interface `cls`, which is
// `module`.`name`.
void Require(py::handle value, qo::py::ImportName cls, const char* module, const char* name, const char* operation) {
  // The test can run Python code and fail: -1 means an exception is pending, which must be raised
  // and not taken for a yes or a no.
  int ok = PyObject_IsInstance(value.ptr(), qo::py::Imported(cls).ptr());
  if (ok < 0) throw py::error_already_set();
  if (ok == 0) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(operation) + " needs a " + name + " (a subclass of " + module +
                                              "." + name + "), got " + qo::py::TypeName(value) + " " +
                                              qo::py::Repr(value));
  }
}

// Used by both the constructor and add_stage(); `operation` only tells the reader of the error
// which call was refused.
void RequireStage(py::handle stage, const char* operation) {
  Require(stage, qo::py::ImportName::kStage, "quarlo.runtime.stages.base", "Stage", operation);
}

// Reads `name` from the stages at the time of the call, which can run Python code. It serves the
// error text of AddStage.
py::list StageNames(const Executor& ex) {
  py::list names;
  for (py::handle stage : ex.stages) names.append(stage.attr("name"));
  return names;
}

// Inserts at "after:<name>" or "before:<name>". Anything else, or a name no stage bears, is refused:
// a stage placed at the end by a typo would run after the work it was meant to guard.
void AddStage(Executor& ex, py::object stage, py::object position) {
  // Checked before the position is looked at, so a refused stage leaves the list as it was.
  RequireStage(stage, "add_stage()");
  // This is another reference to the same list, not a copy, so the append and the insert below
  // change the pipeline itself.
  py::list stages = py::reinterpret_borrow<py::list>(ex.stages);
  if (position.is_none()) {
    stages.append(stage);
    return;
  }
  // The code after each call of refuse() relies on it raising and not returning.
  auto refuse = [&](const std::string& why) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "add_stage() position " + qo::py::Repr(position) + " " + why +
                                               "; accepted: None (append), 'after:<stage name>' or "
                                               "'before:<stage name>' with one of the pipeline's stages " +
                                               qo::py::Repr(StageNames(ex)));
  };
  if (!PyUnicode_Check(position.ptr())) refuse("is not a string");
  std::string text = py::cast<std::string>(position);
  std::size_t colon = text.find(':');
  // Exactly one colon is accepted. "after:auth" splits into "after" and "auth", while "after:a:b"
  // is refused, so a stage with a colon in its name cannot serve as the target.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) refuse("is malformed");
  std::string where = text.substr(0, colon);
  if (where != "after" && where != "before") refuse("is malformed");
  py::str target(text.substr(colon + 1));
  // Reading a stage's name can run Python code that changes the list, so the size is read on each
  // turn and the item is held by a reference.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stages.ptr()); ++i) {
    py::object existing = qo::py::Borrow(PyList_GET_ITEM(stages.ptr(), i));
    py::object existing_name = existing.attr("name");
    if (existing_name.equal(target)) {
      // PyList_Insert puts the item in front of the given index. For a match at index 1, "before"
      // inserts at 1 and "after" at 2; an index equal to the size appends.
      Py_ssize_t at = where == "after" ? i + 1 : i;
      if (PyList_Insert(stages.ptr(), at, stage.ptr()) != 0) throw py::error_already_set();
      return;
    }
  }
  refuse("names no stage of the pipeline");
}

// Compares identity, not equality, and accepts a stage that is not in the list. The list is
// replaced and not edited, so a run that already holds the old one finishes with it, whereas
// AddStage changes the list in place.
void RemoveStage(Executor& ex, py::object stage) {
  py::list kept;
  for (py::handle existing : ex.stages) {
    if (existing.ptr() != stage.ptr()) kept.append(existing);
  }
  ex.stages = kept;
}

void AddStageHook(Executor& ex, py::object hook) {
  Require(hook, qo::py::ImportName::kStageHook, "quarlo.runtime.hooks.base", "StageHook", "add_stage_hook()");
  py::object target = hook.attr("target_stage");
  py::dict hooks = py::reinterpret_borrow<py::dict>(ex.stage_hooks);
  // A hook may be filed under a name that no stage bears yet, since SingleStage looks hooks up by
  // name when the stage runs.
  if (!hooks.contains(target)) hooks[target] = py::list();
  // py::list around an object that already is a list shares it, so the append reaches the list
  // stored in the dict.
  py::list(hooks[target]).append(hook);
}

// The sort reads `priority` from all the interceptors at each call. A priority changed afterwards
// therefore has no effect until another interceptor is added.
void AddInterceptor(Executor& ex, py::object interceptor) {
  Require(interceptor, qo::py::ImportName::kInterceptor, "quarlo.runtime.interceptors.base", "Interceptor",
          "add_interceptor()");
  py::list all = py::reinterpret_borrow<py::list>(ex.interceptors);
  all.append(interceptor);
  // The key function is built once and reused by later calls.
  py::handle by_priority =
      qo::py::Once([] { return py::object(qo::py::Imported(qo::py::ImportName::kOperatorAttrgetter)("priority")); });
  all.attr("sort")(py::arg("key") = by_priority);
}

// ---- the run ----

// Request and trace ids are the version-4 UUIDs of generate_request_id / generate_trace_id.
py::object CreateContext(py::handle request) {
  static py::handle kId = qo::py::Name("id");
  py::object id = qo::py::AttrOr(request, kId, py::none());
  // An id that EmptyText() reports as empty is replaced by a new one. The trace id is new for each
  // context, whatever the request carries.
  if (qo::mod::runtime::EmptyText(id)) id = py::str(qo::telemetry::NewUuid4());
  return qo::mod::runtime::NewContext(id, py::str(qo::telemetry::NewUuid4()));
}

// Both response builders end here, so success and error have the same three parts.
py::object NewResponse(py::object id, py::object data, py::object metadata) {
  return qo::py::NewInstance(qo::mod::core::Response{std::move(id), std::move(data), std::move(metadata)});
}

// The run's figures go in first and the final result's metadata is merged over them, so a stage
// that sets a key such as `latency_ms` replaces the figure in the response. A None result gives a
// response with data None and the figures alone.
py::object BuildResponse(py::handle context, py::handle result) {
  Context& c = qo::mod::runtime::ContextOf(context);
  py::dict metadata;
  metadata["trace_id"] = c.trace_id;
  metadata["capability_type"] = c.capability_type;
  metadata["latency_ms"] = c.latency_ms;
  metadata["tokens_input"] = c.tokens_input;
  metadata["tokens_output"] = c.tokens_output;
  metadata["total_cost"] = c.total_cost;
  py::object data = py::none();
  if (!result.is_none()) {
    // A native StageResult is read through its C++ fields; another result object needs `data` and
    // `metadata` attributes.
    StageResult* r = qo::mod::runtime::ResultOrNull(result);
    data = r != nullptr ? r->data : py::object(result.attr("data"));
    py::object extra = r != nullptr ? r->metadata : py::object(result.attr("metadata"));
    // A native field may be a null object, which has to be ruled out before is_none() is asked.
    if (extra && !extra.is_none()) {
      if (PyDict_Check(extra.ptr())) {
        if (PyDict_Update(metadata.ptr(), extra.ptr()) != 0) throw py::error_already_set();
      } else {
        metadata.attr("update")(extra);
      }
    }
  }
  return NewResponse(c.request_id, data, metadata);
}

// The code comes from the error's own `code` attribute when it has one. A ValueError("bad")
// without it yields the code INTERNAL_ERROR and the message "bad". The metadata holds only the
// trace id and this detail, not the run's figures.
py::object BuildErrorResponse(py::handle context, py::handle error) {
  Context& c = qo::mod::runtime::ContextOf(context);
  py::object code = qo::py::AttrOr(error, "code", py::none());
  py::dict detail;
  detail["code"] = code.is_none() ? py::str("INTERNAL_ERROR") : code;
  detail["message"] = py::str(error);
  detail["type"] = py::str(qo::py::TypeName(error));
  py::dict metadata;
  metadata["trace_id"] = c.trace_id;
  metadata["error"] = detail;
  return NewResponse(c.request_id, py::none(), metadata);
}

// Reads a member of a RuntimeContext, or the attribute of another context object.
py::object ContextField(py::handle context, Context* c, py::object Context::*member, const char* name) {
  // An unset C++ member is a null object; it is given out as None so that callers need a single
  // test.
  if (c != nullptr) {
    const py::object& v = c->*member;
    return v ? v : py::none();
  }
  return context.attr(name);
}

// Awaits the hooks one after another and drops what they return; an exception from one of them
// skips the rest. A null `b` selects the one-argument call, as for on_pipeline_start. A Python
// None is not null, so on_pipeline_end still gets two arguments when the result is None.
qo::py::Task<py::object> AwaitEach(py::object hooks, const char* method, py::object a, py::object b) {
  // The list can grow or shrink while a hook is awaited, so its size is read again on each turn.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hooks.ptr()); ++i) {
    py::object hook = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(hooks.ptr(), i));
    py::object call = b ? hook.attr(method)(a, b) : hook.attr(method)(a);
    co_await qo::py::Await(std::move(call));
  }
  co_return py::none();
}

// A refused check or an unrecovered stage failure is returned as a result with status ERROR.
// Exceptions from hooks or from on_error are not caught here and leave the coroutine. The checks
// come before the hooks, so a refused stage runs no hook at all.
qo::py::Task<py::object> SingleStage(py::object self, py::object stage, py::object context) {
  Executor& ex = ExecutorOf(self);
  // Null when the context is of another type. The pointer belongs to the context passed in and may
  // dangle once a before hook has replaced that context, so it is used only up to the hooks, and
  // ContextOrNull() is asked again after them.
  Context* c = qo::mod::runtime::ContextOrNull(context);
  // 1-3: cancellation, budget, permissions, against the context the strategy passed.
  py::object token = ContextField(context, c, &Context::cancellation_token, "cancellation_token");
  // Tested before the budget, so a run that is both cancelled and over budget is reported as
  // cancelled.
  if (!token.is_none() && qo::mod::runtime::TokenCancelled(token)) {
    py::object request_id = ContextField(context, c, &Context::request_id, "request_id");
    co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(), qo::mod::runtime::MakeCancellation(request_id));
  }
  py::object budget = ContextField(context, c, &Context::budget, "budget");
  if (!budget.is_none() && qo::mod::runtime::BudgetExceeded(budget)) {
    py::object snapshot = qo::mod::runtime::BudgetSnapshot(budget);
    co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(),
                                     qo::mod::runtime::MakeBudgetExceeded("budget_exceeded", snapshot));
  }
  // Null for a stage without a native implementation. Such a stage is driven through its Python
  // attributes: name, required_permissions, execute and on_error.
  NativeStage* native = qo::mod::runtime::NativeStageOf(stage);
  static py::handle kName = qo::py::Name("name");
  py::object name = native != nullptr ? py::reinterpret_borrow<py::object>(native->NameObject())
                                      : qo::py::Attr(stage, kName);
  if (native == nullptr) {
    py::object required = stage.attr("required_permissions");
    if (qo::py::Truthy(required) && !qo::mod::runtime::HasPermissions(context, required)) {
      py::object actual = ContextField(context, c, &Context::user_permissions, "user_permissions");
      co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(),
                                       qo::mod::runtime::MakePermissionDenied(name, required, actual));
    }
  }
  // 4: before hooks; a replacement context serves the rest of this stage only.
  py::object hooks;
  // Saves the lookup when no stage hook has been added.
  if (PyDict_GET_SIZE(ex.stage_hooks.ptr()) > 0) {
    // A null answer means either an absent key or a failed lookup, for example with an unhashable
    // name, and PyErr_Occurred() tells them apart. The pointer is borrowed, so a reference is
    // taken before anything is awaited.
    PyObject* found = PyDict_GetItemWithError(ex.stage_hooks.ptr(), name.ptr());
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (found != nullptr) hooks = py::reinterpret_borrow<py::object>(found);
  }
  if (hooks) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hooks.ptr()); ++i) {
      py::object hook = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(hooks.ptr(), i));
      py::object call = hook.attr("before")(context);
      py::object replacement = co_await qo::py::Await(std::move(call));
      // The replacement reaches the next hook, the stage, on_error and the after hooks. `context`
      // is this coroutine's own parameter, so the caller's variable does not change.
      if (!replacement.is_none()) context = replacement;
    }
  }
  // 5-7: run the stage.
  if (Context* current = qo::mod::runtime::ContextOrNull(context)) {
    current->current_stage = name;
  } else {
    context.attr("current_stage") = name;
  }
  py::handle next_stage = qo::mod::runtime::DefaultNextStage();
  // Taken after the before hooks, so their time is not counted. The time spent in on_error is,
  // because the clock is read again after recovery.
  double start = ::qo::telemetry::MonotonicSeconds();
  py::object result;
  std::exception_ptr failure;
  // C++ allows no co_await inside a catch handler, so the failure is stored here and on_error is
  // awaited after the block.
  try {
    if (native != nullptr) {
      auto pending = native->Execute(context, py::reinterpret_borrow<py::object>(next_stage));
      result = co_await pending;
    } else {
      static py::handle kExecute = qo::py::Name("execute");
      py::object call = qo::mod::runtime::CallMethod(stage, kExecute, context, next_stage);
      result = co_await qo::py::Await(std::move(call));
    }
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  if (failure) {
    py::object error = qo::py::ExceptionObject(failure);
    // Cancellation has to pass through as an exception and not become a result, because RunGuarded
    // recognises a time-out by the CancelledError that reaches it.
    if (!qo::py::IsOrdinary(error)) qo::py::ThrowException(error);
    py::object recovered = py::none();
    if (native == nullptr) {
      py::object call = stage.attr("on_error")(context, error);
      recovered = co_await qo::py::Await(std::move(call));
    }
    // None from on_error means not recovered, and a native stage always ends here. The error is
    // recorded on the context, then wrapped with the stage's name, and the after hooks are
    // skipped.
    if (recovered.is_none()) {
      qo::mod::runtime::RecordError(context, name, error);
      co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(),
                                       qo::mod::runtime::MakeStageExecution(name, py::str(error), error));
    }
    // A recovered value counts as the stage's result: it is timed and handed to the after hooks
    // like any other.
    result = recovered;
  }
  // 8: the stage's time.
  py::float_ elapsed((::qo::telemetry::MonotonicSeconds() - start) * 1000.0);
  if (StageResult* r = qo::mod::runtime::ResultOrNull(result)) {
    // Metadata that is unset or None gets a fresh dict, since the time needs something to be
    // stored in.
    if (!r->metadata || r->metadata.is_none()) r->metadata = py::dict();
    static py::handle kStageTime = qo::py::Name("stage_time_ms");
    if (PyObject_SetItem(r->metadata.ptr(), kStageTime.ptr(), elapsed.ptr()) != 0) throw py::error_already_set();
  } else {
    py::object metadata = result.attr("metadata");
    if (metadata.is_none()) {
      metadata = py::dict();
      // The new dict must be put back on the result, or the time written below would be lost with
      // the local variable.
      result.attr("metadata") = metadata;
    }
    metadata[py::str("stage_time_ms")] = elapsed;
  }
  // 9: after hooks; a replacement result is what the next hook and the strategy receive.
  if (hooks) {
    // The after hooks run in the same order as the before hooks, not in reverse.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hooks.ptr()); ++i) {
      py::object hook = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(hooks.ptr(), i));
      py::object call = hook.attr("after")(context, result);
      py::object replacement = co_await qo::py::Await(std::move(call));
      if (!replacement.is_none()) result = replacement;
    }
  }
  co_return result;
}

// Tells RunStages whether it may loop over the stages in C++ without calling the strategy's
// execute. The type must match exactly, because a subclass can override execute, and
// HoldsOwnNamespace() must also accept the class.
bool IsSequential(py::handle strategy) {
  PyObject* sequential = qo::py::Imported(qo::py::ImportName::kSequentialStrategy).ptr();
  return reinterpret_cast<PyObject*>(Py_TYPE(strategy.ptr())) == sequential &&
         qo::py::HoldsOwnNamespace(reinterpret_cast<PyTypeObject*>(sequential));
}

// The innermost handler: the whole stage list through the strategy.
qo::py::Task<py::object> RunStages(py::object self, py::object context) {
  Executor& ex = ExecutorOf(self);
  // Keeps the list alive for this run even if remove_stage() puts another one in the executor
  // meanwhile.
  py::object stages = ex.stages;
  if (IsSequential(ex.strategy)) {
    // Stays None for a pipeline without stages, which BuildResponse turns into a response with
    // data None.
    py::object last = py::none();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stages.ptr()); ++i) {
      py::object stage = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(stages.ptr(), i));
      auto pending = SingleStage(self, stage, context);
      py::object result = co_await pending;
      last = result;
      StageStatus status = qo::mod::runtime::StatusOf(result);
      // These two statuses end the run with this very result. Any other status goes on, and the
      // result of the last stage is returned.
      if (status == StageStatus::kShortCircuit || status == StageStatus::kError) co_return result;
    }
    co_return last;
  }
  // The arguments go by keyword, so a strategy's execute must call its parameters stages, context
  // and stage_executor. The bound method is looked up on `self`, so an override in a Python
  // subclass is what the strategy receives.
  py::object call = ex.strategy.attr("execute")(py::arg("stages") = stages, py::arg("context") = context,
                                                py::arg("stage_executor") = self.attr("_execute_single_stage"));
  py::object result = co_await qo::py::Await(std::move(call));
  co_return result;
}

// Declared ahead because Handler and RunLink refer to each other.
qo::py::Task<py::object> RunLink(py::object self, py::tuple chain, std::size_t index, py::object context);

// Wraps the rest of the chain as a Python callable. Each call starts a new RunLink, so an
// interceptor may call it again to repeat the rest, or leave it uncalled so that no stage runs.
// The closure holds the executor and the chain, and RunLink takes its arguments by value, so the
// coroutine does not depend on the closure.
py::object Handler(py::object self, py::tuple chain, std::size_t index) {
  return py::cpp_function(
      [self, chain, index](py::object context) { return RunLink(self, chain, index, std::move(context)); },
      py::name("handler"), py::arg("context"));
}

// With interceptors A and B, index 0 calls A with a handler for index 1, which calls B with a
// handler for index 2; that equals the chain's size, so the stages run. The results come back
// through B and then A, and either may return something else.
qo::py::Task<py::object> RunLink(py::object self, py::tuple chain, std::size_t index, py::object context) {
  if (index >= chain.size()) {
    auto pending = RunStages(self, context);
    py::object result = co_await pending;
    co_return result;
  }
  py::object interceptor = chain[index];
  py::object handler = Handler(self, chain, index + 1);
  py::object call = interceptor.attr("intercept")(context, handler);
  py::object result = co_await qo::py::Await(std::move(call));
  co_return result;
}

// Without interceptors the stages run directly and no handler is made.
qo::py::Task<py::object> RunWithInterceptors(py::object self, py::object context) {
  Executor& ex = ExecutorOf(self);
  if (PyList_GET_SIZE(ex.interceptors.ptr()) == 0) {
    auto pending = RunStages(self, context);
    py::object result = co_await pending;
    co_return result;
  }
  // Converting the list to a tuple copies it, so an interceptor added or sorted in during the run
  // cannot shift the indexes used by RunLink.
  py::tuple chain(ex.interceptors);
  auto pending = RunLink(self, chain, 0, context);
  py::object result = co_await pending;
  co_return result;
}

// The outcome of a guarded run. At most one of error, timed_out and cancelled is set; when none
// is, `result` holds what the run returned, which may be None.
struct Guarded {
  py::object result;
  py::object error;  // an ordinary error raised inside the run
  bool timed_out = false;
  bool cancelled = false;  // the request's token was cancelled while the run waited
};

// Keeps a run listening on its cancellation token for as long as the run's coroutine lives.
struct ListenGuard {
  py::object token;
  qo::mod::runtime::CancelListener* listener = nullptr;
  ListenGuard() = default;
  // Copying is ruled out because two guards would each stop the same listener.
  ListenGuard(const ListenGuard&) = delete;
  ListenGuard& operator=(const ListenGuard&) = delete;
  ~ListenGuard() {
    // Covers the case where the coroutine is destroyed while suspended and never reaches the
    // explicit stop in RunGuarded. The token would otherwise keep a pointer into a freed frame.
    if (listener != nullptr) qo::mod::runtime::StopListening(token, listener);
  }
};

// ---- the pipeline time-out ----
//
// A guarded run's time limit is a qo::py::TaskDeadline on its task (one loop timer serves every
// run of a loop): once it passes, the run's task is cancelled, and the run takes the cancellation
// back and reports the time-out once it has stopped, exactly as asyncio.timeout does.

// The interceptor chain under the pipeline time-out. Cancellation from outside passes.
qo::py::Task<Guarded> RunGuarded(py::object self, py::object context, py::object timeout_ms) {
  py::handle current_task = qo::py::Imported(qo::py::ImportName::kAsyncioCurrentTask);
  static py::handle kCancelling = qo::py::Name("cancelling");
  static py::handle kUncancel = qo::py::Name("uncancel");
  Guarded out;
  qo::py::TaskDeadline deadline;
  // Declared before the guard, so it is destroyed after it: the guard still needs the listener
  // when it stops listening.
  qo::mod::runtime::CancelListener listener;
  ListenGuard listening;
  long long cancelling = 0;
  // None when the code is not running inside a task. Nothing can then be cancelled, so no listener
  // is registered, and a time limit is refused below.
  py::object task = current_task();
  if (!task.is_none()) {
    // own number: the task's count of cancellation requests
    cancelling = qo::mod::runtime::CallMethod(task, kCancelling).cast<long long>();
    qo::mod::runtime::Context& c = qo::mod::runtime::ContextOf(context);
    py::object token = c.cancellation_token ? c.cancellation_token : py::none();
    listener.task = task;
    // The guard is filled in only after the registration succeeded; otherwise it stays empty and
    // has nothing to stop.
    if (!token.is_none() && qo::mod::runtime::ListenForCancel(token, &listener)) {
      listening.token = token;
      listening.listener = &listener;
    }
  }
  if (!timeout_ms.is_none()) {
    // Read afresh at each run: a policy's field may have been changed since it was made.
    double seconds = *qo::py::ReadTime(timeout_ms, "TimeoutPolicy pipeline_timeout_ms", {.negative_ok = true}) / 1000.0;
    if (task.is_none()) {
      qo::py::RaiseBuiltin(PyExc_RuntimeError, "PipelineExecutor.execute() must be awaited inside an asyncio task");
    }
    deadline.Start(task, seconds);
  }
  std::exception_ptr failure;
  try {
    auto pending = RunWithInterceptors(self, context);
    out.result = co_await pending;
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  // Stopped before fired() is read, so the answer no longer changes while the outcome is worked
  // out.
  deadline.Stop();
  if (listening.listener != nullptr) {
    // Stopped by hand at this point, and the guard is cleared so that its destructor does not do
    // it a second time.
    qo::mod::runtime::StopListening(listening.token, &listener);
    listening.listener = nullptr;
  }
  py::object error = failure ? qo::py::ExceptionObject(failure) : py::object(py::none());
  if (deadline.fired() || listener.fired) {
    // The deadline and the listener each add one cancellation request to the task, so each that
    // fired is taken back with one uncancel(), which returns the count left.
    long long remaining = cancelling;
    // own number: the task's count of cancellation requests left
    if (deadline.fired()) remaining = qo::mod::runtime::CallMethod(task, kUncancel).cast<long long>();
    // own number: the same count
    if (listener.fired) remaining = qo::mod::runtime::CallMethod(task, kUncancel).cast<long long>();
    // Decides whether the cancellation was the run's own. From a count of 0, a fired deadline
    // makes it 1 and uncancel() brings it back to 0, so the time-out is reported. If the task was
    // also cancelled from outside, 1 is left, which exceeds 0, and the CancelledError is raised
    // again below. A run that finished in spite of the request keeps its result.
    if (remaining <= cancelling && qo::py::IsInstance(error, qo::py::CancelledError())) {
      // When both fired, the time-out is the one reported.
      if (deadline.fired()) {
        out.timed_out = true;
      } else {
        out.cancelled = true;
      }
      co_return out;
    }
  }
  if (failure) {
    // A cancellation from outside is raised again here, so it leaves Execute as an exception and
    // no error response is built.
    if (!qo::py::IsOrdinary(error)) qo::py::ThrowException(error);
    // A TimeoutError that leaves the chain by itself, for example from an interceptor, is reported
    // as a pipeline time-out too. One raised by a stage has already become an ERROR result in
    // SingleStage.
    if (qo::py::IsInstance(error, PyExc_TimeoutError)) {
      out.timed_out = true;
    } else {
      out.error = error;
    }
  }
  co_return out;
}

// The pipeline hooks are awaited outside RunGuarded, so neither the time limit nor its error
// handling covers them, and an exception from such a hook leaves this coroutine.
qo::py::Task<py::object> Execute(py::object self, py::object request, py::object context) {
  Executor& ex = ExecutorOf(self);
  if (context.is_none()) context = CreateContext(request);
  Context& c = qo::mod::runtime::ContextOf(context);
  // A context given by the caller is reused: its request and budget are overwritten, while a token
  // it already carries is kept so that the caller can cancel the run through it.
  c.request = request;
  c.budget = qo::mod::runtime::BudgetFromPolicy(ex.policy);
  // Must be in place before RunGuarded, which listens only to a token that the context already
  // has.
  if (!c.cancellation_token || c.cancellation_token.is_none()) c.cancellation_token = qo::mod::runtime::NewToken();
  py::object hooks = ex.pipeline_hooks;
  if (PyList_GET_SIZE(hooks.ptr()) > 0) {
    auto started = AwaitEach(hooks, "on_pipeline_start", context, py::object());
    co_await started;
  }
  // Read after the start hooks, so their time is not part of latency_ms.
  double start = ::qo::telemetry::MonotonicSeconds();
  // Read once, so the limit that is applied and the one given in the time-out error are the same
  // value.
  py::object timeout_ms = qo::mod::runtime::PipelineTimeoutMs(ex.policy);
  auto pending = RunGuarded(self, context, timeout_ms);
  Guarded outcome = co_await pending;
  py::object error;
  if (outcome.timed_out) {
    error = qo::mod::runtime::MakePipelineTimeout(c.request_id, timeout_ms);
  } else if (outcome.cancelled) {
    error = qo::mod::runtime::MakeCancellation(c.request_id);
  } else if (outcome.error) {
    error = outcome.error;
  } else {
    // Set whenever the run came back with a result, even one with status ERROR. After a time-out,
    // a cancellation or a raised error the field keeps its earlier value.
    c.latency_ms = (::qo::telemetry::MonotonicSeconds() - start) * 1000.0;
    py::object result = outcome.result;
    if (!result.is_none()) {
      StageStatus status = qo::mod::runtime::StatusOf(result);
      StageResult* r = qo::mod::runtime::ResultOrNull(result);
      py::object carried = r != nullptr ? r->error : qo::py::AttrOr(result, "error", py::none());
      if (status == StageStatus::kError) {
        // The error response is built from an exception, so an ERROR result that carries none is
        // given a general one.
        if (!carried || carried.is_none()) {
          carried = qo::py::Steal(
              PyObject_CallOneArg(PyExc_RuntimeError, py::str("pipeline stage failed").ptr()));
        }
        error = carried;
      } else if (status == StageStatus::kShortCircuit && carried && !carried.is_none()) {
        // A run ended early by a failure (a refused request) is reported as the failure it is.
        error = carried;
      }
    }
    // A short circuit without an error arrives here as a success, with its data in the response.
    if (!error) {
      hooks = ex.pipeline_hooks;
      if (PyList_GET_SIZE(hooks.ptr()) > 0) {
        // Awaited before the response is built, so changes the hooks make to the context's figures
        // or to the result's metadata still show in it.
        auto ended = AwaitEach(hooks, "on_pipeline_end", context, result);
        co_await ended;
      }
      co_return BuildResponse(context, result);
    }
  }
  hooks = ex.pipeline_hooks;
  if (PyList_GET_SIZE(hooks.ptr()) > 0) {
    auto failed = AwaitEach(hooks, "on_pipeline_error", context, error);
    co_await failed;
  }
  co_return BuildErrorResponse(context, error);
}

// Builds the executor for the Python constructor. The stages are checked and copied into a list of
// its own, so later changes to the caller's list have no effect, and one wrong item makes the
// construction fail.
Executor Make(py::object stages, py::object strategy, py::object policy) {
  Executor ex;
  ex.stages = py::list();
  if (!stages.is_none()) {
    for (py::handle stage : stages) {
      RequireStage(stage, "PipelineExecutor()");
      // As in AddStageHook, this shares the stored list, so the append lands in ex.stages.
      py::list(ex.stages).append(stage);
    }
  }
  if (strategy.is_none()) {
    ex.strategy = qo::py::Imported(qo::py::ImportName::kSequentialStrategy)();
  } else {
    Require(strategy, qo::py::ImportName::kExecutionStrategy, "quarlo.runtime.strategy", "ExecutionStrategy",
            "PipelineExecutor()");
    ex.strategy = strategy;
  }
  ex.policy = policy.is_none() ? qo::mod::runtime::NewPolicy() : policy;
  ex.pipeline_hooks = py::list();
  ex.stage_hooks = py::dict();
  ex.interceptors = py::list();
  return ex;
}

}  // namespace qo::mod::runtime::pipeline

namespace qo::modules {

void BindRuntimePipeline(py::module_& m) {
  namespace runtime_pipeline = qo::mod::runtime::pipeline;
  m.doc() = "PipelineExecutor: the request pipeline.";
  // Loaded before the class is bound: the checks, the defaults and the response builders use
  // classes from these modules.
  for (const char* module : {"quarlo.runtime.context", "quarlo.runtime.policy", "quarlo.runtime.stages.base",
                             "quarlo.runtime.strategy", "quarlo.runtime.hooks.base", "quarlo.runtime.interceptors.base",
                             "quarlo.core.types", "quarlo.observability.utils.id_generators"}) {
    qo::py::LoadModule(module);
  }
  // A Python object field added to Executor belongs in this list of members as well, so that the
  // garbage collector can follow reference cycles through it, such as a hook that refers to its
  // executor.
  py::class_<runtime_pipeline::Executor> cls(
      m, "PipelineExecutor",
      qo::py::GcMembers<runtime_pipeline::Executor, &runtime_pipeline::Executor::stages, &runtime_pipeline::Executor::strategy, &runtime_pipeline::Executor::policy,
                        &runtime_pipeline::Executor::pipeline_hooks, &runtime_pipeline::Executor::stage_hooks, &runtime_pipeline::Executor::interceptors>(),
      "The request pipeline: ordered stages run by an execution strategy under a runtime policy, with\n"
      "pipeline hooks, stage hooks and interceptors. `execute` turns one Request into one Response; failures\n"
      "inside the run come back as an error response, never as an exception.");
  cls.def(py::init(&runtime_pipeline::Make), py::arg("stages") = py::none(), py::arg("strategy") = py::none(),
          py::arg("policy") = py::none());
  // The step through a tuple makes the copy. py::list on the stored list alone would hand out that
  // list itself, and a caller could then change the pipeline without the checks of add_stage().
  cls.def_property_readonly(
      "stages", [](const runtime_pipeline::Executor& ex) { return py::list(py::tuple(ex.stages)); },
      "A new list of the stages in run order.");
  cls.def_property_readonly(
      "policy", [](const runtime_pipeline::Executor& ex) { return ex.policy; }, "The pipeline's own RuntimePolicy (not a copy).");
  cls.def("add_stage", &runtime_pipeline::AddStage, py::arg("stage"), py::arg("position") = py::none(),
          "Appends `stage`, or inserts it at 'after:<name>' / 'before:<name>' (the first stage of that name).\n"
          "ValueError for any other position or a name no stage bears.");
  cls.def("remove_stage", &runtime_pipeline::RemoveStage, py::arg("stage"), "Removes every occurrence of that very stage object.");
  cls.def(
      "add_pipeline_hook",
      [](runtime_pipeline::Executor& ex, py::object hook) {
        runtime_pipeline::Require(hook, qo::py::ImportName::kPipelineHook, "quarlo.runtime.hooks.base", "PipelineHook",
                   "add_pipeline_hook()");
        py::list(ex.pipeline_hooks).append(hook);
      },
      py::arg("hook"), "Adds a PipelineHook; hooks run in the order added.");
  cls.def("add_stage_hook", &runtime_pipeline::AddStageHook, py::arg("hook"),
          "Files a StageHook under its target_stage, read once now.");
  cls.def("add_interceptor", &runtime_pipeline::AddInterceptor, py::arg("interceptor"),
          "Adds an Interceptor and keeps the interceptors sorted by ascending priority (stable).");
  cls.def(
      "set_strategy",
      [](runtime_pipeline::Executor& ex, py::object strategy) {
        runtime_pipeline::Require(strategy, qo::py::ImportName::kExecutionStrategy, "quarlo.runtime.strategy", "ExecutionStrategy",
                   "set_strategy()");
        ex.strategy = std::move(strategy);
      },
      py::arg("strategy"), "Replaces the execution strategy; the next run uses it.");
  qo::py::DefAsync(cls, "execute", &runtime_pipeline::Execute, "self, request, context=None",
                   "Runs `request` through the pipeline and gives a Response: the final result's data with the\n"
                   "run's figures, or an error with code, message and type.");
  qo::py::DefAsync(cls, "_execute_with_interceptors", &runtime_pipeline::RunWithInterceptors, "self, context",
                   "The interceptor chain around the stage run, entered in priority order.");
  qo::py::DefAsync(cls, "_execute_stages", &runtime_pipeline::RunStages, "self, context", "All stages through the strategy.");
  // RunStages looks this method up by name to pass it to a strategy, so the name must be the same
  // in both places.
  qo::py::DefAsync(cls, "_execute_single_stage", &runtime_pipeline::SingleStage, "self, stage, context",
                   "Runs one stage with its cancellation, budget and permission checks, hooks and timing.");
  qo::py::DefAsyncImmediate(
      cls, "_next_stage",
      qo::py::MakeFast("_next_stage",
                       [](py::object, py::object) { return qo::mod::runtime::NewResult(qo::mod::runtime::StageStatus::kContinue); }),
      "self, context", "The continuation handed to stages: a new StageResult with status CONTINUE.");
  cls.def(
      "_create_context", [](runtime_pipeline::Executor&, py::object request) { return runtime_pipeline::CreateContext(request); },
      py::arg("request"), "A new RuntimeContext for `request`.");
  cls.def(
      "_build_response", [](runtime_pipeline::Executor&, py::object context, py::object result) {
        return runtime_pipeline::BuildResponse(context, result);
      },
      py::arg("context"), py::arg("result"), "The success Response of a run.");
  cls.def(
      "_build_error_response", [](runtime_pipeline::Executor&, py::object context, py::object error) {
        return runtime_pipeline::BuildErrorResponse(context, error);
      },
      py::arg("context"), py::arg("error"), "The error Response of a run.");
  // These texts repeat the argument names and defaults given to the bindings above, so a change to
  // one must be made in the other.
  qo::py::DefPositionalSignature(cls, "__init__", "self, stages=None, strategy=None, policy=None");
  qo::py::DefPositionalSignature(cls, "add_stage", "self, stage, position=None");
  qo::py::DefPositionalSignature(cls, "remove_stage", "self, stage");
  qo::py::DefPositionalSignature(cls, "add_pipeline_hook", "self, hook");
  qo::py::DefPositionalSignature(cls, "add_stage_hook", "self, hook");
  qo::py::DefPositionalSignature(cls, "add_interceptor", "self, interceptor");
  qo::py::DefPositionalSignature(cls, "set_strategy", "self, strategy");
  qo::py::DefPositionalSignature(cls, "_create_context", "self, request");
  qo::py::DefPositionalSignature(cls, "_build_response", "self, context, result");
  qo::py::DefPositionalSignature(cls, "_build_error_response", "self, context, error");
  m.attr("__all__") = py::list(py::make_tuple("PipelineExecutor"));
}

}  // namespace qo::modules
