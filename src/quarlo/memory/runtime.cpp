// quarlo.memory.runtime: MemoryRuntime, the front door of long-term memory. Its nine pipeline
// operations pack their arguments into the operation's request, take the pipeline registered for
// the operation, run it between "memory.<op>.started" / ".completed" / ".failed" events on the
// process-wide emitter `_events`, and answer a PipelineResult (an escaping error becomes a failed
// result). Every pipeline operation requires the caller's tenant context. The direct reads get,
// get_batch and all go to the read repository and are timed as "memory.operation.duration_ms".
//
// Concurrency: event loop thread; no per-call state in the object, no locks.
#include "bridge/async.hpp"
#include "bridge/await_method.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"
#include "quarlo/events/emitter.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::runtime {

namespace py = pybind11;
using qo::py::Task;
namespace steps = qo::mod::memory::pipeline::steps;

// Used twice, as the metric name given to the duration guard and as the module attribute
// `_MEMORY_DURATION_METRIC`, so both stay the same.
constexpr const char* kMetricName = "memory.operation.duration_ms";

// The four constructor arguments, held as shared references and not checked at construction.
// `metrics` and `collector` may be None, which TimedRead handles; `registry` and `read_repo` are
// used without a None test.
struct MemoryRuntime {
  py::object registry, read_repo, metrics, collector;
};

// Plain Python objects with no type check, neither at construction nor on assignment.
struct MemoryOperationResult {
  py::object success, memory_id, error, metadata;
};

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // _events, read when used

// The reference points into the Python object, so it is good only while `self` is alive. The
// coroutines below take `self` by value, which keeps it alive across their suspensions.
MemoryRuntime& Of(py::handle self) { return qo::py::Self<MemoryRuntime>(self); }

// Looked up for each dispatch, so an emitter put into the module's `_events` is used from the next
// operation on.
py::object Events() { return g_globals.GetOr("_events", py::none()); }

// The name of the event "memory.<op><stage>" (`op`: the pipeline's MemoryOperation's value), when
// emitting it on `events` can have an effect; null when there is no emitter or it has no handler for
// the event, so that the caller builds neither the data nor the emission.
py::object EventName(py::handle events, const std::string& op, const char* stage) {
  if (events.is_none()) return py::object();
  // For the operation value "store" and the stage ".failed" this gives "memory.store.failed".
  std::string name = "memory." + op + stage;
  // Asked separately for each stage, so a handler added while the pipeline runs can still receive
  // the completed or failed event.
  if (!::qo::mod::events::emitter::MayDeliver(events, name)) return py::object();
  return py::str(name);
}

// The parameters are taken by value because the coroutine frame must own them while the handlers
// are awaited. The method name is made on the first emission and reused after that.
Task<void> Emit(py::object events, py::object name, py::dict data) {
  static PyObject* const kEmit = qo::py::Name("emit");
  co_await qo::py::AwaitMethod(events, kEmit, name, data);
}

Task<py::object> Dispatch(py::object pipeline, py::object request) {
  // Answered before the emitter is read: with no pipeline there is no operation name to build an
  // event from, so the caller gets the failed result and no event goes out.
  if (pipeline.is_none()) co_return steps::Fail(py::str("Pipeline not registered"), py::str("PIPELINE_NOT_FOUND"));
  // Calls started together (a gather of a thousand) begin on the loop's slice clock: once their
  // first steps have used up a pass, the rest begin on the next one, so that the loop's other
  // callbacks are not kept waiting behind all of them at once.
  {
    // The inner block destroys the slicer before the pipeline starts. Declared in the function's
    // own scope, it would live in the coroutine frame until the whole operation had ended.
    qo::py::LoopSlicer slicer;
    co_await slicer.Pass();
  }
  // Taken once for the operation, so its started event and its closing event go to the same
  // emitter.
  py::object events = Events();
  std::string op;
  // The operation's name is only worked out when there is an emitter. Otherwise `op` stays empty,
  // which does no harm because EventName returns null for a None emitter before it uses the name.
  if (!events.is_none()) op = py::str(pipeline.attr(qo::py::Name("name")).attr(qo::py::Name("value"))).cast<std::string>();
  if (py::object name = EventName(events, op, ".started")) {
    py::dict data;
    data["trace_id"] = request.attr(qo::py::Name("trace_id"));
    co_await Emit(events, name, data);
  }
  // Filled in the handler and dealt with after it: C++ forbids co_await inside a catch block, and
  // the failed event must be awaited.
  py::object error;
  try {
    static PyObject* const kExecute = qo::py::Name("execute");
    py::object result = co_await qo::py::AwaitMethod(pipeline, kExecute, request);
    if (py::object name = EventName(events, op, ".completed")) {
      py::dict data;
      // A pipeline that answers a result with success False still ends in a completed event, which
      // carries that False. The failed event is for a raised error.
      data["success"] = result.attr(qo::py::Name("success"));
      data["trace_id"] = request.attr(qo::py::Name("trace_id"));
      co_await Emit(events, name, data);
    }
    co_return result;
  } catch (...) {
    // What this call rethrows goes on to the caller as an exception: it gets neither a failed
    // event nor a failed result.
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  // The text is made once, so the event and the result carry the same message. A ValueError("no
  // room") gives the error "no room" and, further down, the code "ValueError".
  py::object message = py::str(error);
  if (py::object name = EventName(events, op, ".failed")) {
    py::dict data;
    data["error"] = message;
    co_await Emit(events, name, data);
  }
  co_return steps::Fail(message, py::type::handle_of(error).attr(qo::py::Name("__name__")));
}

// Builds one wording for the argument checks, for instance "MemoryRuntime.get() argument 'id' must
// be str, not int". It never returns, so callers need no return after it.
[[noreturn]] void WrongType(const char* operation, const char* argument, py::handle value, const char* accepted) {
  qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRuntime.") + operation + "() argument '" + argument +
                                            "' must be " + accepted + ", not " + qo::py::TypeName(value));
}

bool IsInstance(py::handle value, py::handle cls) {
  int is = PyObject_IsInstance(value.ptr(), cls.ptr());
  // A class can define its own instance check, and that check can raise. The answer -1 means a
  // Python error is pending, which has to be thrown and not read as "no instance".
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// Refuses a value that is no instance of the class the table row `cls` names (`name` in the message).
void RequireInstance(py::handle value, const char* operation, const char* argument, qo::py::ImportName cls,
                     const char* name) {
  if (!IsInstance(value, qo::py::Imported(cls))) WrongType(operation, argument, value, name);
}

// Subclasses of str pass, and so does an empty string. With `none_ok` None passes too, which the
// direct reads use for their optional tenant.
void RequireStr(py::handle value, const char* operation, const char* argument, bool none_ok = false) {
  if (PyUnicode_Check(value.ptr()) || (none_ok && value.is_none())) return;
  WrongType(operation, argument, value, none_ok ? "str or None" : "str");
}

void RequireInt(py::handle value, const char* operation, const char* argument) {
  // In Python bool is a subclass of int, so True would pass the first test alone; the second keeps
  // it from being taken as 1. No range is checked, so zero and negative numbers pass.
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) return;
  // A number refused is shown with its value: "must be int, not float (1.5)".
  qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRuntime.") + operation + "() argument '" + argument +
                                            "' must be int, not " + qo::py::TypeName(value) + " (" +
                                            qo::py::ShownRepr(value) + ")");
}

// Every pipeline operation runs for one tenant's caller: a TenantContext whose tenant_id is a
// non-empty str. Anything else is refused before anything runs.
void RequireContext(py::handle context, const char* operation) {
  // None gets its own ValueError, which tells the caller what to pass. A value of another class
  // falls to the next check and gets a TypeError.
  if (context.is_none()) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string("MemoryRuntime.") + operation +
                                               "() requires the caller's tenant context: pass "
                                               "context=TenantContext(tenant_id=...), got None");
  }
  RequireInstance(context, operation, "context", qo::py::ImportName::kTenantContext, "TenantContext");
  py::object tenant = context.attr(qo::py::Name("tenant_id"));
  // The type test must come first, since PyUnicode_GetLength is an error on anything but a str. A
  // tenant_id of None, 7 or "" is refused here with its repr in the message.
  if (!PyUnicode_Check(tenant.ptr()) || PyUnicode_GetLength(tenant.ptr()) == 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string("MemoryRuntime.") + operation +
                                               "() requires a context naming its tenant: context.tenant_id must "
                                               "be a non-empty str, got " + qo::py::Repr(tenant));
  }
}

// `member` is the operation's upper-case name, such as "STORE", turned into the registry's key by
// steps::Operation. The frame keeps only the pointer, so pass a string literal, as the callers
// here do.
Task<py::object> Run(py::object self, const char* member, py::object request) {
  py::object registry = Of(self).registry;
  // The registry is asked on every call, so a pipeline replaced there is used by the next
  // operation. A None answer is passed on, and Dispatch turns it into a failed result.
  py::object pipeline = registry.attr(qo::py::Name("get"))(steps::Operation(member));
  py::object result = co_await Dispatch(pipeline, request);
  co_return result;
}

Task<py::object> Store(py::object self, py::object record, py::object context) {
  // The context is checked before the record, so a call wrong in both is told about the context.
  // These checks run outside Dispatch, so their errors are raised and not turned into a failed
  // result.
  RequireContext(context, "store");
  RequireInstance(record, "store", "record", qo::py::ImportName::kMemoryRecord, "MemoryRecord");
  // An error raised by the request's constructor also reaches the caller as an exception, since
  // only errors inside Dispatch become results. The same holds for the requests of the other
  // operations.
  py::object request =
      qo::py::Imported(qo::py::ImportName::kStoreRequest)(py::arg("record") = record, py::arg("context") = context);
  py::object result = co_await Run(self, "STORE", request);
  co_return result;
}

Task<py::object> Search(py::object self, py::object query, py::object context) {
  RequireContext(context, "search");
  RequireInstance(query, "search", "query", qo::py::ImportName::kMemorySearchQuery, "MemorySearchQuery");
  // Being a MemorySearchQuery says nothing about the type of its fields, so the text is checked on
  // its own. None is accepted, as is an empty string.
  py::object text = query.attr(qo::py::Name("text"));
  if (!text.is_none() && !PyUnicode_Check(text.ptr())) WrongType("search", "query.text", text, "str or None");
  py::object request =
      qo::py::Imported(qo::py::ImportName::kSearchRequest)(py::arg("query") = query, py::arg("context") = context);
  py::object result = co_await Run(self, "SEARCH", request);
  co_return result;
}

Task<py::object> Feedback(py::object self, py::object result_id, py::object feedback_type, py::object context,
                          py::object comment, py::object metadata) {
  RequireContext(context, "feedback");
  RequireStr(result_id, "feedback", "result_id");
  RequireStr(feedback_type, "feedback", "feedback_type");
  // None is refused here, unlike for `metadata`; a caller with nothing to say leaves the default,
  // an empty string.
  RequireStr(comment, "feedback", "comment");
  // Dict subclasses pass, while other mappings and lists of pairs are refused.
  if (!metadata.is_none() && !PyDict_Check(metadata.ptr())) WrongType("feedback", "metadata", metadata, "dict or None");
  // The request gets a dict of its own in both cases, so adding or removing keys in the caller's
  // dict afterwards does not change the request. None and an empty dict both become a new empty
  // one.
  py::dict meta = (metadata.is_none() || !qo::py::Truthy(metadata)) ? py::dict() : qo::py::DictCopy(metadata);
  py::object request = qo::py::Imported(qo::py::ImportName::kFeedbackRequest)(py::arg("result_id") = result_id,
                                                  py::arg("feedback_type") = feedback_type,
                                                  py::arg("comment") = comment, py::arg("context") = context,
                                                  py::arg("metadata") = meta);
  py::object result = co_await Run(self, "FEEDBACK", request);
  co_return result;
}

Task<py::object> Update(py::object self, py::object record, py::object context, py::object expected_version) {
  RequireContext(context, "update");
  RequireInstance(record, "update", "record", qo::py::ImportName::kMemoryRecord, "MemoryRecord");
  // A bool is refused as well: True equals 1 in Python and could otherwise match a stored version
  // of 1.
  RequireInt(expected_version, "update", "expected_version");
  py::object request = qo::py::Imported(qo::py::ImportName::kUpdateRequest)(
      py::arg("record") = record, py::arg("context") = context, py::arg("expected_version") = expected_version);
  py::object result = co_await Run(self, "UPDATE", request);
  co_return result;
}

// The shared body of delete, archive and restore. `name` appears in error messages, `member`
// selects the pipeline and `request_cls` the request's class. Both strings are kept as bare
// pointers across the suspension, so they must be literals or outlive the task.
Task<py::object> IdOperation(py::object self, const char* name, const char* member, qo::py::ImportName request_cls,
                             py::object memory_id, py::object context) {
  RequireContext(context, name);
  RequireStr(memory_id, name, "memory_id");
  py::object request = qo::py::Imported(request_cls)(py::arg("memory_id") = memory_id, py::arg("context") = context);
  py::object result = co_await Run(self, member, request);
  co_return result;
}

// The method name, the operation member and the request class must belong together here and in the
// two functions below. The compiler cannot notice a mix-up, because two of them are plain strings.
Task<py::object> Delete(py::object self, py::object memory_id, py::object context) {
  py::object result =
      co_await IdOperation(self, "delete", "DELETE", qo::py::ImportName::kDeleteRequest, memory_id, context);
  co_return result;
}
Task<py::object> Archive(py::object self, py::object memory_id, py::object context) {
  py::object result =
      co_await IdOperation(self, "archive", "ARCHIVE", qo::py::ImportName::kArchiveRequest, memory_id, context);
  co_return result;
}
Task<py::object> Restore(py::object self, py::object memory_id, py::object context) {
  py::object result =
      co_await IdOperation(self, "restore", "RESTORE", qo::py::ImportName::kRestoreRequest, memory_id, context);
  co_return result;
}

Task<py::object> Consolidate(py::object self, py::object tenant, py::object context) {
  RequireContext(context, "consolidate");
  RequireStr(tenant, "consolidate", "tenant");
  py::object own = context.attr(qo::py::Name("tenant_id"));
  // The tenant is named twice, as an argument and in the context, and both must be equal. A
  // mismatch is raised as a ValueError, while the missing permission further down is answered as a
  // failed result.
  if (!qo::py::Equal(own, tenant)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "MemoryRuntime.consolidate() tenant " + qo::py::Repr(tenant) +
                                               " does not match the context's tenant " + qo::py::Repr(own) +
                                               " \xe2\x80\x94 a context never acts on another tenant");
  }
  // Consolidation archives and merges records of every user of the tenant: a maintenance right.
  py::object permissions = context.attr(qo::py::Name("permissions"));
  // One of the two rights is enough, and it must be an entry equal to the whole name. With a list
  // holding just "memory:consolidate", the first round finds nothing, the second sets `allowed` to
  // true.
  bool allowed = false;
  for (const char* right : {"memory:admin", "memory:consolidate"}) {
    py::str needle(right);
    int held = PySequence_Contains(permissions.ptr(), needle.ptr());
    // -1 means the membership test itself raised, for example because `permissions` is None. That
    // error is thrown and not counted as a right that is not held.
    if (held < 0) throw py::error_already_set();
    allowed = allowed || held == 1;
  }
  if (!allowed) {
    // Returned before Run, so a refused consolidation looks up no pipeline and emits no event.
    co_return steps::Fail(py::str("MemoryRuntime.consolidate() of tenant " + qo::py::Repr(tenant) +
                                   " needs the permission 'memory:admin' or 'memory:consolidate' in the "
                                   "context; it holds " + qo::py::Repr(permissions)),
                           py::str("MemoryPermissionError"));
  }
  py::object request = qo::py::Imported(qo::py::ImportName::kConsolidateRequest)(py::arg("tenant") = tenant,
                                                                                 py::arg("context") = context);
  py::object result = co_await Run(self, "CONSOLIDATE", request);
  co_return result;
}

Task<py::object> Navigate(py::object self, py::object limit, py::object before, py::object exclude_inferred,
                          py::object context) {
  RequireContext(context, "navigate");
  RequireInt(limit, "navigate", "limit");
  // An instance of datetime.datetime is needed: a plain datetime.date is refused, since datetime
  // is the subclass and not the other way round. None means no bound was given.
  if (!before.is_none() && !IsInstance(before, qo::py::Imported(qo::py::ImportName::kDatetimeDatetime))) {
    WrongType("navigate", "before", before, "datetime.datetime or None");
  }
  // Only True and False pass. Values that are merely truthy or falsy, such as 1, 0 or None, raise
  // a TypeError.
  if (!PyBool_Check(exclude_inferred.ptr())) WrongType("navigate", "exclude_inferred", exclude_inferred, "bool");
  py::object request = qo::py::Imported(qo::py::ImportName::kNavigateRequest)(
      py::arg("limit") = limit, py::arg("before") = before, py::arg("exclude_inferred") = exclude_inferred,
      py::arg("context") = context);
  py::object result = co_await Run(self, "NAVIGATE", request);
  co_return result;
}

// One direct read, timed into the operation's histogram and exported. The read's own error always
// reaches the caller; so does an error of the histogram (bad bounds: the read does not run), while
// a failed export is logged by the guard and swallowed. `start_read` starts the read (its awaiter).
// Without a collector there is nothing to export: the read is timed here and recorded, as the guard
// would record it, without making the guard.
template <class StartRead>
Task<py::object> TimedRead(py::object self, const char* label, StartRead start_read) {
  MemoryRuntime& rt = Of(self);
  // Copied into the frame, so both objects stay alive while the read is awaited.
  py::object metrics = rt.metrics, collector = rt.collector;
  // The label selects the histogram, for example "get" for a single read. Without metrics it is
  // None, and if there is no collector either, the read runs with nothing recorded.
  py::object histogram = metrics.is_none() ? py::object(py::none()) : py::object(metrics.attr(qo::py::Name("histogram"))(label));
  py::object guard;
  // Set and used only when there is no collector; otherwise the guard does the timing.
  double start = 0.0;
  if (collector.is_none()) {
    start = ::qo::telemetry::MonotonicSeconds();
  } else {
    py::dict labels;
    labels["operation"] = label;
    guard = qo::py::Imported(qo::py::ImportName::kObservabilityInstrumentMeasureDuration)(
        collector, kMetricName, py::arg("labels") = labels, py::arg("histogram") = histogram);
    // The guard is a Python context manager driven by hand. Once entered it must be left again on
    // success and on failure, which is why the read's error is caught below and not simply let
    // through.
    guard.attr(qo::py::Name("__enter__"))();
  }
  py::object answer;
  std::exception_ptr failure;
  try {
    // The read is started inside the try block, so an error raised by the call itself, before
    // anything is awaited, is timed and handled like one raised during the wait.
    py::object got = co_await start_read();
    answer = std::move(got);
  } catch (...) {
    // Every exception is kept here, without the filter that Dispatch applies, so the guard is left
    // whatever ended the read. The error is thrown again at the end.
    failure = ::qo::py::CurrentError();
  }
  // The read's error as an exception object (fetching it consumes the C++ exception's state, so
  // it is raised again from this object below).
  py::object exc = failure ? qo::py::ExceptionObject(failure) : py::object();
  // A null `guard` means there was no collector, so exactly one of the two branches can record the
  // time.
  if (guard) {
    if (failure) {
      // The value returned by `__exit__` is ignored: unlike in a Python with statement, a true
      // answer does not suppress the read's error.
      guard.attr(qo::py::Name("__exit__"))(py::type::handle_of(exc), exc, exc.attr(qo::py::Name("__traceback__")));
    } else {
      guard.attr(qo::py::Name("__exit__"))(py::none(), py::none(), py::none());
    }
  } else if (!histogram.is_none()) {
    static PyObject* const kRecord = qo::py::Name("record");
    // The clock counts seconds and the histogram takes milliseconds, so 0.25 s is recorded as
    // 250.0. A failed read is recorded too.
    histogram.attr(kRecord)((::qo::telemetry::MonotonicSeconds() - start) * 1000.0);
  }
  if (failure) qo::py::ThrowException(exc);
  co_return answer;
}

Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  RequireStr(id, "get", "id");
  RequireStr(tenant, "get", "tenant", true);
  py::object repo = Of(self).read_repo;
  // The lambda holds its own references and is copied into the frame of TimedRead, so the
  // arguments outlive the wait. It only starts the read when called, which puts the start inside
  // the timed section.
  auto read = [repo, id, tenant]() {
    static PyObject* const kGet = qo::py::Name("get");
    static PyObject* const kTenant = qo::py::Name("tenant");
    return qo::py::AwaitMethodKeyword(repo, kGet, kTenant, tenant, id);
  };
  py::object result = co_await TimedRead(self, "get", read);
  co_return result;
}

Task<py::object> GetBatch(py::object self, py::object ids, py::object tenant) {
  // A bare str is refused although it can be iterated: "abc" would pass the item check as the ids
  // "a", "b" and "c". A generator is refused too, since checking its items would use them up.
  if (!PyList_Check(ids.ptr()) && !PyTuple_Check(ids.ptr())) WrongType("get_batch", "ids", ids, "a list of str");
  // The items are checked before the read starts, so one wrong id refuses the whole batch. An
  // empty list passes and is handed to the repository as it is.
  for (py::handle id : ids) {
    if (!PyUnicode_Check(id.ptr())) WrongType("get_batch", "ids", id, "a list of str (an item is)");
  }
  RequireStr(tenant, "get_batch", "tenant", true);
  py::object repo = Of(self).read_repo;
  auto read = [repo, ids, tenant]() { return qo::py::Await(repo.attr(qo::py::Name("get_batch"))(ids, py::arg("tenant") = tenant)); };
  py::object result = co_await TimedRead(self, "get_batch", read);
  co_return result;
}

Task<py::object> All(py::object self, py::object tenant) {
  RequireStr(tenant, "all", "tenant", true);
  py::object repo = Of(self).read_repo;
  // The repository's method is named find_all, while the histogram label and the messages say
  // "all". The tenant is passed by position here and by keyword in the other two reads.
  auto read = [repo, tenant]() { return qo::py::Await(repo.attr(qo::py::Name("find_all"))(tenant)); };
  py::object result = co_await TimedRead(self, "all", read);
  co_return result;
}

// Each field is shown by its repr, so text is quoted: MemoryOperationResult(success=True,
// memory_id='m1', error=None).
std::string ResultText(const MemoryOperationResult& r) {
  return "MemoryOperationResult(success=" + py::repr(r.success).cast<std::string>() +
         ", memory_id=" + py::repr(r.memory_id).cast<std::string>() +
         ", error=" + py::repr(r.error).cast<std::string>() + ")";
}

void Bind(py::module_& m) {
  m.doc() = "MemoryRuntime, the memory facade, and MemoryOperationResult.";
  // Dispatch finds `_events` through this object, so the module has to be set here before an
  // operation runs.
  g_globals.Set(m);
  m.attr(qo::py::Name("_MEMORY_DURATION_METRIC")) = kMetricName;
  try {
    m.attr(qo::py::Name("_events")) = qo::py::Imported(qo::py::ImportName::kEventEmitter)();
  } catch (py::error_already_set& e) {
    // Only an ImportError is tolerated; the runtime then works without events. Another error from
    // making the emitter is rethrown and fails the module's import.
    if (!e.matches(PyExc_ImportError)) throw;
    m.attr(qo::py::Name("_events")) = py::none();
  }

  py::class_<MemoryOperationResult> result(
      m, "MemoryOperationResult",
      "The outcome of one memory operation for an application's operation log: success, memory_id, error and "
      "metadata (not part of the text form).",
      qo::py::GcMembers<MemoryOperationResult, &MemoryOperationResult::success, &MemoryOperationResult::memory_id,
                        &MemoryOperationResult::error, &MemoryOperationResult::metadata>());
  // The lambda takes its four arguments by position and knows no defaults. Names and defaults come
  // from the signature text given to WrapInit below, so the order in both must stay the same.
  result.def(py::init([](py::object success, py::object memory_id, py::object error, py::object metadata) {
    MemoryOperationResult r;
    r.success = std::move(success);
    r.memory_id = std::move(memory_id);
    r.error = std::move(error);
    r.metadata = std::move(metadata);
    return r;
  }));
  steps::WrapInit(result, "self, success, memory_id=None, error=None, metadata=None");
  // The getters hand out the stored object itself, so a change made inside a returned metadata
  // dict shows in the result. A metadata of None stays None.
  result.def_property(
      "success", [](const MemoryOperationResult& r) { return r.success; },
      [](MemoryOperationResult& r, py::object v) { r.success = std::move(v); });
  result.def_property(
      "memory_id", [](const MemoryOperationResult& r) { return r.memory_id; },
      [](MemoryOperationResult& r, py::object v) { r.memory_id = std::move(v); });
  result.def_property(
      "error", [](const MemoryOperationResult& r) { return r.error; },
      [](MemoryOperationResult& r, py::object v) { r.error = std::move(v); });
  result.def_property(
      "metadata", [](const MemoryOperationResult& r) { return r.metadata; },
      [](MemoryOperationResult& r, py::object v) { r.metadata = std::move(v); });
  result.def("__repr__", &ResultText);
  result.def("__str__", &ResultText);

  py::class_<MemoryRuntime> cls(
      m, "MemoryRuntime",
      "The memory facade. Pipeline operations (store, search, feedback, update, delete, archive, restore, "
      "consolidate, navigate) require the caller's TenantContext, run the registered pipeline between events on "
      "the process-wide emitter `quarlo.memory.runtime._events` and answer a PipelineResult. Direct reads (get, "
      "get_batch, all) go to the read repository and are timed.",
      qo::py::GcMembers<MemoryRuntime, &MemoryRuntime::registry, &MemoryRuntime::read_repo, &MemoryRuntime::metrics,
                        &MemoryRuntime::collector>());
  // As above, the order must match the signature text. There `metrics` and `collector` follow the
  // `*`, so Python callers name them.
  cls.def(py::init([](py::object registry, py::object read_repo, py::object metrics, py::object collector) {
    MemoryRuntime rt;
    rt.registry = std::move(registry);
    rt.read_repo = std::move(read_repo);
    rt.metrics = std::move(metrics);
    rt.collector = std::move(collector);
    return rt;
  }));
  steps::WrapInit(cls, "self, registry, read_repo, *, metrics=None, collector=None");
  // These four properties have no setter, so the collaborators of a runtime stay those given at
  // construction.
  cls.def_property_readonly("metrics", [](const MemoryRuntime& rt) { return rt.metrics; },
                            "The metrics given at construction, or None.");
  cls.def_property_readonly("_registry", [](const MemoryRuntime& rt) { return rt.registry; });
  cls.def_property_readonly("_read_repo", [](const MemoryRuntime& rt) { return rt.read_repo; });
  cls.def_property_readonly("_collector", [](const MemoryRuntime& rt) { return rt.collector; });
  qo::py::DefAsync(cls, "store", &Store, "self, record, context",
                   "Stores `record` (a MemoryRecord) through the store pipeline. `context` is the caller's "
                   "TenantContext, naming a non-empty tenant. A refusal is answered, not raised: a record of "
                   "another tenant, a full quota, a record another user owns or any other failure of the pipeline "
                   "comes back as a PipelineResult with success False, the message as error and the error's class "
                   "name as error_code (\"ValueError\", \"MemoryQuotaError\", \"MemoryPermissionError\"). Only a "
                   "missing or malformed context (ValueError, TypeError) or a record that is no MemoryRecord "
                   "(TypeError) raises.");
  qo::py::DefAsync(cls, "search", &Search, "self, query, context",
                   "Runs `query` (a MemorySearchQuery) through the search pipeline for the context's tenant.");
  qo::py::DefAsync(cls, "feedback", &Feedback, "self, result_id, feedback_type, context, comment='', metadata=None",
                   "Records a relevance judgement on `result_id` through the feedback pipeline; the request gets a "
                   "copy of `metadata`.");
  qo::py::DefAsync(cls, "update", &Update, "self, record, context, expected_version",
                   "Replaces the stored record under a version check through the update pipeline. The update never "
                   "raises `version`: set the new record's version yourself (usually expected_version + 1); a "
                   "stored version other than `expected_version` fails with MemoryConflictError.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, memory_id, context", "Soft-deletes a record.");
  qo::py::DefAsync(cls, "archive", &Archive, "self, memory_id, context", "Archives a record.");
  qo::py::DefAsync(cls, "restore", &Restore, "self, memory_id, context", "Restores an archived record.");
  qo::py::DefAsync(cls, "consolidate", &Consolidate, "self, tenant, context",
                   "Consolidates the memories of `tenant`, which must be the context's own tenant (ValueError "
                   "otherwise). The context needs 'memory:admin' or 'memory:consolidate' (a failed result with "
                   "the code MemoryPermissionError otherwise).");
  // `context` follows parameters with defaults and is still required: after the `*` it is
  // keyword-only, and Python allows that order. Navigate receives the values in the order written
  // here.
  qo::py::DefAsync(cls, "navigate", &Navigate, "self, limit=5, *, before=None, exclude_inferred=False, context",
                   "Builds a navigation window of at most `limit` facts.");
  qo::py::DefAsync(cls, "get", &Get, "self, id, tenant=None",
                   "The record `id` of `tenant` (every tenant when None). A system read: no context, no access "
                   "check, across tenants when `tenant` is None.");
  qo::py::DefAsync(cls, "get_batch", &GetBatch, "self, ids, tenant=None",
                   "The records found for `ids`. A system read: no context, no access check, across tenants when "
                   "`tenant` is None.");
  qo::py::DefAsync(cls, "all", &All, "self, tenant=None",
                   "Every record of `tenant` (every tenant when None). A system read: no context, no access check, "
                   "across tenants when `tenant` is None.");
  m.attr(qo::py::Name("__all__")) = py::make_tuple("MemoryOperationResult", "MemoryRuntime");
}

}  // namespace

}  // namespace qo::mod::memory::runtime

namespace qo::modules {
void BindMemoryRuntime(pybind11::module_& m) { qo::mod::memory::runtime::Bind(m); }
}  // namespace qo::modules
