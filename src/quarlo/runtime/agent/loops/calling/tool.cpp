// quarlo.runtime.agent.loops.calling.tool: the loop "tool", which offers its tools to the model as
// native tool schemas, runs the calls of each reply together (under an optional cap), grounds the
// answer in the tools marked as required, and reports the run as an AgentResult or a stream.
//
// Concurrency: event loop thread, GIL held. The loop object is never written after construction;
// everything of a run lives in the run's coroutine frame, so one loop serves overlapping runs.
#include <memory>
#include <utility>

#include "bridge/owned_items.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/runtime/agent/loops/calling/grounding.hpp"
#include "quarlo/runtime/agent/loops/common.hpp"
#include "quarlo/runtime/agent/loops/tool_loop_state.hpp"
#include "quarlo/tools/function_tool.hpp"
#include "quarlo/tools/permissions.hpp"

namespace qo::mod::runtime::agent::loops::calling::tool {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::agent::contracts;
namespace cm = qo::mod::runtime::agent::loops::common;
namespace grounding = qo::mod::runtime::agent::loops::calling::grounding;
namespace pv = qo::mod::providers;
using qo::py::Task;

// Adds nothing to its base. The separate C++ type exists because pybind11 ties one C++ type to one
// Python class, so state shared with other loops needs a type of its own for each class bound.
class ToolCallingLoop : public qo::mod::runtime::agent::loops::tool_loop_state::ToolLoopState {};

using Loop = qo::mod::runtime::agent::loops::tool_loop_state::ToolLoopRun;

// Gives a run its own Loop value. The coroutines below take it by value, so it lives in their
// frames across suspensions and they need no reference to the Python object that started them.
inline Loop Snapshot(py::handle self) {
  return qo::mod::runtime::agent::loops::tool_loop_state::SnapshotOf<ToolCallingLoop>(self);
}

// The str of a literal (or a constant of static storage): made once and kept, since a run names the
// same roles, choices and texts on every turn.
inline py::object S(const char* literal) { return py::reinterpret_borrow<py::object>(qo::py::Name(literal)); }

// The attribute names the loop reads on every turn, interned once.
struct Names {
  // These are raw pointers handed out again and again, so code that gives one to an owning object
  // must take a new reference, as O does; stealing one would drop a count this table relies on.
  PyObject* arguments = qo::py::Name("arguments");
  PyObject* chat = qo::py::Name("chat");
  PyObject* conversation_id = qo::py::Name("conversation_id");
  PyObject* description = qo::py::Name("description");
  PyObject* execute = qo::py::Name("execute");
  PyObject* extend = qo::py::Name("extend");
  PyObject* extras = qo::py::Name("extras");
  PyObject* id = qo::py::Name("id");
  PyObject* input = qo::py::Name("input");
  PyObject* input_schema = qo::py::Name("input_schema");
  PyObject* input_tokens = qo::py::Name("input_tokens");
  PyObject* latency_ms = qo::py::Name("latency_ms");
  PyObject* max_iterations = qo::py::Name("max_iterations");
  PyObject* name = qo::py::Name("name");
  PyObject* output_tokens = qo::py::Name("output_tokens");
  PyObject* required = qo::py::Name("required");
  PyObject* required_permissions = qo::py::Name("required_permissions");
  PyObject* result = qo::py::Name("result");
  PyObject* strip = qo::py::Name("strip");
  PyObject* text = qo::py::Name("text");
  PyObject* tool_calls = qo::py::Name("tool_calls");
  PyObject* total_input_tokens = qo::py::Name("total_input_tokens");
  PyObject* total_output_tokens = qo::py::Name("total_output_tokens");
  PyObject* total_tokens = qo::py::Name("total_tokens");
  PyObject* usage = qo::py::Name("usage");
  // Dictionary keys and texts of every turn.
  PyObject* parameters = qo::py::Name("parameters");
  // Serves two dictionaries: the key under which request metadata may bring its own toolset, and
  // the keyword under which the provider's chat gets the schemas.
  PyObject* tools = qo::py::Name("tools");
  PyObject* tool_choice = qo::py::Name("tool_choice");
  PyObject* tool_call_id = qo::py::Name("tool_call_id");
  PyObject* tool_name = qo::py::Name("tool_name");
  PyObject* max_tool_concurrency = qo::py::Name("max_tool_concurrency");
  PyObject* auto_choice = qo::py::Name("auto");
  PyObject* empty = qo::py::Name("");
  PyObject* user = qo::py::Name("user");
  PyObject* assistant = qo::py::Name("assistant");
  // Used both as the role of messages that carry tool results and as a fixed argument of
  // MakeResult.
  PyObject* tool = qo::py::Name("tool");
  PyObject* agent = qo::py::Name("agent");
};

// The table is built on the first call and not when the library loads, since Python strings can be
// made only once the interpreter runs.
inline const Names& N() {
  static const Names* names = new Names();  // leaked with the interpreter's names
  return *names;
}

// One of the names above, as an object.
inline py::object O(PyObject* name) { return py::reinterpret_borrow<py::object>(name); }

// The value under `key` of a dictionary, or null.
inline py::object Item(const py::dict& d, PyObject* key) {
  // A null return means either an absent key or a failed lookup, such as a key whose hash raises;
  // the pending error tells the two apart. The pointer found is borrowed, so the returned object
  // takes its own reference.
  PyObject* v = PyDict_GetItemWithError(d.ptr(), key);
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return v == nullptr ? py::object() : py::reinterpret_borrow<py::object>(v);
}

// Appends to the run's own lists without an attribute lookup.
inline void Append(py::handle list, py::handle item) {
  // Only an exact list takes the short way. A subclass may override append, so it goes through the
  // attribute and its own method runs.
  if (PyList_CheckExact(list.ptr())) {
    if (PyList_Append(list.ptr(), item.ptr()) < 0) throw py::error_already_set();
    return;
  }
  list.attr("append")(item);
}

inline py::handle ToolClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kTool);
  return cls;
}

inline py::object JsonText(py::handle value) { return py::str(qo::py::DumpJson(value)); }

// The text a tool result is sent to the model as: a text unchanged, JSON data as JSON (non-ASCII kept),
// anything else as str().
inline py::object ResultText(py::handle result) {
  // The order of the tests matters. Text comes first so that it is not quoted as JSON, and bool is
  // kept out of the integer branch because Python's bool is a kind of int: True must become JSON's
  // true, whereas str() would give "True".
  if (PyUnicode_Check(result.ptr())) return py::reinterpret_borrow<py::object>(result);
  if (PyLong_Check(result.ptr()) && !PyBool_Check(result.ptr())) return py::str(result);
  if (result.is_none() || PyBool_Check(result.ptr()) || PyFloat_Check(result.ptr()) || PyList_Check(result.ptr()) ||
      PyDict_Check(result.ptr()) || PyTuple_Check(result.ptr())) {
    try {
      return qo::py::DumpJsonStr(result, {.unrepresentable = qo::py::Unrepresentable::kUseStr, .ensure_ascii = false});
    } catch (py::error_already_set& e) {
      // An ordinary failure to write JSON falls through to str() below, so the model still gets a
      // text. Other errors go on to the caller.
      if (!qo::py::IsOrdinary(e)) throw;
    }
  }
  return py::str(result);
}

// Reads each tool through its attributes and backs the Python-visible _schemas. A run does not
// come through here: Begin builds the same three keys in its own pass, so a change to the schema's
// shape has to be made in both places.
py::object Schemas(py::handle tools) {
  py::list out;
  for (py::handle tool : tools) {
    py::dict d;
    values::Put(d, "name", qo::py::Attr(tool, N().name));
    values::Put(d, "description", qo::py::Attr(tool, N().description));
    values::Put(d, "parameters", qo::py::Attr(tool, N().input_schema));
    out.append(d);
  }
  return out;
}

// The run's toolset from the request's metadata `md` (see ResolveToolset).
py::object ToolsetOf(const Loop& loop, const py::dict& md) {
  // Three outcomes share one return type: the loop's own tools when the key is absent, the
  // request's list when it is valid, and a text when it is refused. Callers tell a refusal by its
  // being a Python string.
  py::object value = Item(md, N().tools);
  if (!value) return loop.tools;
  // Presence of the key is what counts. A request with tools set to None or to an empty list is
  // refused and does not fall back to the loop's tools.
  if (!PyList_Check(value.ptr()) || PyList_GET_SIZE(value.ptr()) == 0) {
    return S("request-scoped toolset is empty or not a list");
  }
  for (py::handle entry : value) {
    // The check runs Python code and can itself fail, which gives -1; treating that as a plain yes
    // or no would leave a Python error pending.
    int ok = PyObject_IsInstance(entry.ptr(), ToolClass().ptr());
    if (ok < 0) throw py::error_already_set();
    if (ok == 0) return S("request-scoped toolset contains non-Tool entries");
  }
  return value;
}

// For callers that hold only a request. Begin has already read the metadata and calls ToolsetOf
// directly, which avoids a second read.
py::object ResolveToolset(const Loop& loop, py::handle request) { return ToolsetOf(loop, values::Metadata(request)); }

// Asks the runtime's describe for the tool and normalizes the permissions it lists. No runtime, no
// callable describe, a None descriptor and an ordinary failure all end in an empty list, so
// PermissionGap can merge the answer without special cases.
Task<py::object> CatalogPermissions(py::object runtime, py::object name) {
  if (runtime.is_none()) co_return py::list();
  py::object describe = py::getattr(runtime, "describe", py::none());
  if (describe.is_none() || !PyCallable_Check(describe.ptr())) co_return py::list();
  py::object out;
  try {
    py::object awaitable = describe(name);
    py::object descriptor = co_await qo::py::Await(std::move(awaitable));
    if (descriptor.is_none()) {
      out = py::list();
    } else {
      out = ::qo::mod::tools::NormalizePermissions(qo::py::Attr(descriptor, N().required_permissions));
    }
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    out = py::list();
  }
  co_return out;
}

// Merges what the tool declares with what the catalog lists and compares the result with the
// agent's grant. With a declared and a and b in the catalog, the required list becomes a, b. The
// answer is None when nothing is missing, otherwise a text that RunOne turns into the call's error
// result.
Task<py::object> PermissionGap(Loop loop, py::object tool) {
  ::qo::mod::tools::FunctionToolFields builtin;
  bool is_builtin = ::qo::mod::tools::ReadBuiltinFunctionTool(tool, &builtin);
  py::object declared;
  std::exception_ptr failure;
  try {
    // A decorator-made tool declares the built-in empty list.
    declared = ::qo::mod::tools::NormalizePermissions(is_builtin ? py::object(py::list())
                                                                 : qo::py::Attr(tool, N().required_permissions));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = ::qo::py::CurrentError();
  }
  // A tool whose declaration cannot be read is not treated as one that needs nothing: the text
  // returned here keeps RunOne from starting it.
  if (failure) {
    co_return values::Text("cannot read required_permissions of '" + values::TextOf(qo::py::Attr(tool, N().name)) +
                           "': " + values::ErrorText(failure));
  }
  py::object name = is_builtin ? py::reinterpret_borrow<py::object>(builtin.name) : qo::py::Attr(tool, N().name);
  py::object catalog = co_await CatalogPermissions(loop.runtime, name);
  // The merge goes into a copy, because the loop below still tests each catalog entry against the
  // declared permissions alone.
  py::list required = qo::py::Steal<py::list>(PySequence_List(declared.ptr()));
  for (py::handle p : catalog) {
    if (PySequence_Contains(declared.ptr(), p.ptr()) != 1) required.append(p);
  }
  // Nothing required means nothing to compare, so the grant is not looked at.
  if (py::len(required) == 0) co_return py::none();
  py::object missing = ::qo::mod::tools::MissingPermissions(required, py::list(loop.permissions));
  if (!qo::py::Truthy(missing)) co_return py::none();
  co_return values::Text("permission denied for '" + values::TextOf(name) + "': the agent's grant is missing " +
                         cm::PrintedList(missing));
}

// Runs one call on one of three paths: a tool the request brought, a loop tool without a runtime,
// or a loop tool through the runtime. On the first two, an ordinary failure of the tool becomes an
// "Error: " result with success false and not an exception, so the model can read it and the other
// calls of the batch go on.
Task<py::object> RunOne(Loop loop, py::object tools_by_name, py::object call, bool request_scoped) {
  double start = values::MonotonicSeconds();
  py::object name = values::FieldOf(call, &pv::ProviderToolCall::name, N().name);
  py::object arguments = values::FieldOf(call, &pv::ProviderToolCall::arguments, N().arguments);
  py::object result;
  bool success = false;
  if (request_scoped) {
    // An index that is not a dictionary is handled like an unknown name. The model may name a tool
    // that does not exist, so this ends in an error result it can react to.
    PyObject* t = PyDict_Check(tools_by_name.ptr()) ? PyDict_GetItemWithError(tools_by_name.ptr(), name.ptr()) : nullptr;
    if (t == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (t == nullptr) {
      result = values::Text("Error: tool '" + values::TextOf(name) + "' is not in the request-scoped toolset");
    } else {
      py::object tool = py::reinterpret_borrow<py::object>(t);
      // The check comes before any awaitable is made, so a refused tool has not begun to run. The
      // other two paths hand loop.permissions to their helpers instead.
      py::object gap = co_await PermissionGap(loop, tool);
      if (!gap.is_none()) {
        result = values::Text("Error: " + values::TextOf(gap));
      } else {
        std::exception_ptr failure;
        try {
          py::object awaitable;
          ::qo::mod::tools::FunctionToolFields builtin;
          if (::qo::mod::tools::ReadBuiltinFunctionTool(tool, &builtin)) {
            awaitable = ::qo::mod::tools::ExecuteBuiltinFunctionTool(tool, arguments);
          } else {
            // The conversion stands inside the try block because the model chooses the arguments:
            // a value that cannot become a dictionary raises here and ends as an "Error: " result.
            py::dict kwargs(arguments);
            awaitable = cm::CallKw(qo::py::Attr(tool, N().execute), py::tuple(), kwargs);
          }
          result = co_await qo::py::Await(std::move(awaitable));
          // Set only after the await has returned, so a tool that raises halfway leaves success
          // false.
          success = true;
        } catch (...) {
          qo::py::RethrowUnlessOrdinary();
          failure = ::qo::py::CurrentError();
        }
        if (failure) result = values::Text("Error: " + values::ErrorText(failure));
      }
    }
  } else if (loop.runtime.is_none()) {
    // The tool is run here, as the runner would run it: a tool the decorator made only reads the
    // reply's arguments, any other gets a copy (its execute may keep the dict it is handed, which
    // the assistant message and the record still show).
    cm::DirectCall direct = cm::StartDirectCall(tools_by_name, name, arguments, loop.permissions, true);
    // The call was turned down before anything started. There is no awaitable to wait for, and the
    // prepared error becomes the result while success stays false.
    if (direct.error) {
      result = std::move(direct.error);
    } else {
      std::exception_ptr failure;
      try {
        result = co_await qo::py::Await(std::move(direct.awaitable));
        success = true;
      } catch (...) {
        qo::py::RethrowUnlessOrdinary();
        failure = ::qo::py::CurrentError();
      }
      if (failure) result = values::Text("Error: " + values::ErrorText(failure));
    }
  } else {
    // A copy of the arguments; a value that is not a dictionary goes on as it is, and the runner turns it
    // into an "Error: " result.
    // (py::dict(x) of a dict is the dict itself: the tool runtime's ToolCall must not share the
    // reply's own, which the assistant message and the record still show.)
    py::object copy = PyDict_Check(arguments.ptr()) ? qo::py::Steal(PyDict_Copy(arguments.ptr())) : arguments;
    py::object call_id = O(N().agent);
    py::object pair = co_await cm::RunToolCall(loop.runtime, tools_by_name, name, copy, loop.permissions, call_id,
                                               !loop.catalog);
    result = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 0));  // RunToolCall's own pair
    // The runner reports success on its own, next to the result, so an error text in the first
    // item is not mistaken for a good answer.
    success = qo::py::Truthy(PyTuple_GET_ITEM(pair.ptr(), 1));
  }
  py::object args_text = JsonText(arguments);
  // The clock started at the top of the function, so the latency covers the lookup and the
  // permission check as well as the tool itself. Time spent waiting for a slot in Guarded is not
  // in it.
  co_return contracts::MakeRecord(name, args_text, result, py::bool_(success), values::Elapsed(start));
}

// Takes a slot, runs the call, and leaves the slot to the guard, whose destructor also runs when
// RunOne throws or the coroutine is destroyed. Each waiting call holds a share of the lock, so it
// lives until the last of them is done.
Task<py::object> Guarded(Loop loop, py::object tools_by_name, py::object call, bool request_scoped,
                         std::shared_ptr<qo::py::AsyncLock> semaphore) {
  co_await semaphore->Acquire();
  qo::py::LockGuard guard(*semaphore);
  py::object record = co_await RunOne(loop, tools_by_name, call, request_scoped);
  co_return record;
}

// Reads a concurrency cap from metadata, where any value may stand. 2 is a cap of two; None, True,
// 0, -1 and "2" all mean no cap. The output is written only when the answer is true.
bool IsCap(py::handle limit, long* value) {
  if (!PyLong_Check(limit.ptr()) || PyBool_Check(limit.ptr())) return false;
  long v = PyLong_AsLong(limit.ptr());  // own number: an int, checked above
  if (v == -1 && PyErr_Occurred()) {
    // An integer too large for a long leaves a Python error pending. It is cleared because the
    // value is simply taken as no cap, and a pending error would surface later in unrelated code.
    PyErr_Clear();
    return false;
  }
  if (v < 1) return false;
  *value = v;
  return true;
}

// Returns one record per call, in the order of the calls. An empty batch returns at once, a single
// uncapped call is awaited in place, and anything else is gathered.
Task<py::object> ExecuteCalls(Loop loop, py::object tools_by_name, py::object calls, py::object limit,
                              bool request_scoped) {
  py::list records;
  Py_ssize_t n = PyObject_Length(calls.ptr());
  if (n < 0) throw py::error_already_set();
  if (n == 0) co_return records;
  long cap = 0;
  bool capped = IsCap(limit, &cap);
  if (n == 1 && !capped) {
    py::object only = calls[py::int_(0)];
    py::object record = co_await RunOne(loop, tools_by_name, only, request_scoped);
    records.append(record);
    co_return records;
  }
  std::shared_ptr<qo::py::AsyncLock> semaphore;
  // One lock is shared by the whole batch. With a cap of 2 and five calls, two run while three
  // wait in Acquire, and each call that ends lets the next one in. The cap holds for this batch,
  // not across runs.
  if (capped) semaphore = std::make_shared<qo::py::AsyncLock>(static_cast<int>(cap));
  std::vector<py::object> awaitables;
  // The awaitables are queued in call order because the callers match record i with call i. Each
  // one gets its own copy of the loop and its own references, so none depends on this loop's
  // variables.
  for (py::handle call : calls) {
    py::object call_obj = py::reinterpret_borrow<py::object>(call);
    if (semaphore) {
      awaitables.push_back(Guarded(loop, tools_by_name, call_obj, request_scoped, semaphore).ToPython("guarded"));
    } else {
      awaitables.push_back(RunOne(loop, tools_by_name, call_obj, request_scoped).ToPython("_run_one"));
    }
  }
  py::object gathered = co_await qo::py::Gather(awaitables);
  for (py::handle r : gathered) records.append(r);
  co_return records;
}

using cm::AddTokens;

inline py::object TextOf(py::handle response) { return cm::ResponseText(response); }

// Asks the model once more, now to say that it cannot answer. Returns the new text with true, or
// the earlier answer with false when the call fails or the reply is blank. The run's usage object
// is updated in place.
Task<py::object> RefusalTurn(Loop loop, py::object messages, py::object last_text, py::object request,
                             py::object usage) {
  // Works on a copy, so the unsatisfying answer and the instruction are seen by this one model
  // call and do not enter the run's own messages.
  py::list fresh = qo::py::Steal<py::list>(PySequence_List(messages.ptr()));
  fresh.append(cm::MakeMessage(S("assistant"), last_text));
  fresh.append(cm::MakeMessage(S("user"), S(grounding::kRefusalInstruction)));
  py::object response;
  bool failed = false;
  try {
    py::dict options = cm::Options(request);
    // Unlike StartTurn, this adds no tool schemas and no tool_choice: the reply wanted here is a
    // text, and further tool calls would not be run.
    py::object awaitable = cm::CallKw(qo::py::Attr(loop.provider, N().chat), py::make_tuple(fresh), options);
    response = co_await qo::py::Await(std::move(awaitable));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failed = true;
  }
  if (failed) co_return py::make_tuple(last_text, py::bool_(false));
  // Counted before the text is looked at, since a blank reply has used tokens as well.
  AddTokens(usage, values::FieldOf(response, &pv::ProviderResponse::usage, N().usage));
  py::object text = values::FieldOf(response, &pv::ProviderResponse::text, N().text);
  // A reply may have None as its text, which has no strip; an empty text takes the same way out as
  // a blank one.
  if (text.is_none()) text = S("");
  py::object stripped = qo::py::Attr(text, N().strip)();
  // A non-blank reply counts as the refusal; its wording is not examined.
  if (qo::py::Truthy(stripped)) co_return py::make_tuple(stripped, py::bool_(true));
  co_return py::make_tuple(last_text, py::bool_(false));
}

// Fills the usage's durations and counts and builds the run's AgentResult; `end` is the monotonic
// reading that closes the run.
py::object BuildResultAt(py::handle request, py::object output, py::object iterations, py::object records,
                         py::object usage, py::object llm_ms, double total_start, double end, py::object status,
                         py::object metadata) {
  // The clock gives seconds and the result holds milliseconds: a start of 12.5 and an end of 14.0
  // give 1500.0.
  py::object total = py::float_((end - total_start) * 1000.0);
  py::object count = py::int_(py::len(records));
  double sum = 0.0;
  for (py::handle r : records) {
    // Adds up the latency of each record. Calls of a batch overlap in time, so the sum can exceed
    // the run's total: two calls of 300 ms side by side count as 600.
    py::object latency = values::FieldOf(r, &contracts::ToolCallRecord::latency_ms, N().latency_ms);
    sum += qo::py::ReadNumber(latency, "ToolCallRecord latency_ms");
  }
  py::object tool_ms = py::float_(sum);
  // A usage object that is not the C++ type gives null here and is filled through its Python
  // attributes instead. Both branches set the same four values and must stay alike.
  contracts::AgentUsage* u = contracts::UsagePtr(usage);
  if (u != nullptr) {
    u->llm_duration_ms = llm_ms;
    u->total_duration_ms = total;
    u->tool_calls_count = count;
    u->tool_calls_duration_ms = tool_ms;
  } else {
    usage.attr("llm_duration_ms") = llm_ms;
    usage.attr("total_duration_ms") = total;
    usage.attr("tool_calls_count") = count;
    usage.attr("tool_calls_duration_ms") = tool_ms;
  }
  // None, another type and an empty dictionary all become a new empty dictionary, so callers
  // without metadata can pass None.
  py::object md = (PyDict_Check(metadata.ptr()) && PyDict_GET_SIZE(metadata.ptr()) > 0) ? metadata : py::dict();
  return contracts::MakeResult(std::move(output), values::FieldOf(request, &contracts::AgentRequest::name, N().name),
                               O(N().tool), std::move(iterations), std::move(records), std::move(usage),
                               py::float_(0.0), std::move(status), md);
}

// Closes the run at the moment of the call. Callers that already hold the closing reading, as the
// plain answer in Execute does, use BuildResultAt.
py::object BuildResult(py::handle request, py::object output, py::object iterations, py::object records,
                       py::object usage, py::object llm_ms, double total_start, py::object status,
                       py::object metadata) {
  return BuildResultAt(request, std::move(output), std::move(iterations), std::move(records), std::move(usage),
                       std::move(llm_ms), total_start, values::MonotonicSeconds(), std::move(status),
                       std::move(metadata));
}

// The state of one run, shared by execute and stream.
struct Run {
  // messages, records and usage grow in place from turn to turn, while the toolset, its index and
  // the required names stay as Begin set them. last_text holds the newest reply, which becomes the
  // output if the budget runs out.
  py::object toolset, schemas, tools_by_name, required, messages, records, usage, limit, last_text;
  bool request_scoped = false;
  long budget = 1;
};

// Prepares a run up to its history: resolves the toolset (a refusal text goes to `refused` and ends
// the set-up), indexes the tools by name and collects the required ones, opens the messages with
// the instructions and sets the usage, concurrency limit and iteration budget. The stored history
// (OpenConversation) and the user's input (AddInput) follow. Plain code, not a coroutine: a loop
// without a conversation store awaits nothing before its first model call.
Run Begin(const Loop& loop, py::handle request, py::handle context, py::object* refused) {
  Run run;
  // The metadata is read once for the set-up; the generation options are read again on every turn.
  py::dict md = values::MetadataDict(cm::RequestMetadata(request));
  run.toolset = ToolsetOf(loop, md);
  // A toolset that is a text is the refusal. The run returned then is only partly filled, so
  // callers must look at refused before they use it.
  if (PyUnicode_Check(run.toolset.ptr())) {
    *refused = run.toolset;
    return run;
  }
  // The mere presence of the key sends each call down RunOne's request-scoped path, where the tool
  // is looked up in this run's index and checked by PermissionGap.
  run.request_scoped = PyDict_Contains(md.ptr(), N().tools) == 1;
  // One pass over the tools: each name is read once for its schema, the index and the required set.
  py::list schemas;
  py::dict by_name;
  py::list required;
  for (py::handle tool : run.toolset) {
    // A decorator-made tool is read from its state; any other tool through its attributes.
    ::qo::mod::tools::FunctionToolFields builtin;
    py::object name, description, schema, is_required;
    if (::qo::mod::tools::ReadBuiltinFunctionTool(tool, &builtin)) {
      name = py::reinterpret_borrow<py::object>(builtin.name);
      description = py::reinterpret_borrow<py::object>(builtin.description);
      schema = py::reinterpret_borrow<py::object>(builtin.input_schema);
      is_required = py::reinterpret_borrow<py::object>(builtin.required);
    } else {
      name = qo::py::Attr(tool, N().name);
      description = qo::py::Attr(tool, N().description);
      schema = qo::py::Attr(tool, N().input_schema);
      is_required = qo::py::Attr(tool, N().required);
    }
    py::dict d;
    values::Put(d, N().name, name);
    values::Put(d, N().description, description);
    values::Put(d, N().parameters, schema);
    Append(schemas, d);
    // When two tools share a name, the later one replaces the earlier in the index and will be the
    // one run.
    if (PyDict_SetItem(by_name.ptr(), name.ptr(), tool.ptr()) < 0) throw py::error_already_set();
    if (qo::py::Truthy(is_required)) Append(required, name);
  }
  run.schemas = schemas;
  run.tools_by_name = by_name;
  // Most toolsets require nothing: they share one empty frozenset (immutable, so nothing can leak
  // from one run into another).
  PyObject* const kNoneRequired = qo::py::Once([&] { return qo::py::Steal(PyFrozenSet_New(nullptr)); }).ptr();
  // The frozenset folds duplicate names into one. It also gives the membership and size checks of
  // later turns a collection that cannot change during the run.
  run.required = PyList_GET_SIZE(required.ptr()) == 0 ? py::reinterpret_borrow<py::object>(kNoneRequired)
                                                      : qo::py::Steal(PyFrozenSet_New(required.ptr()));
  py::list messages;
  py::object instructions = cm::InstructionsOf(md);
  // Instructions that are None or empty add no system message. When there are some they go in
  // first, ahead of the history and the input.
  if (!instructions.is_none() && qo::py::Truthy(instructions)) {
    messages.append(cm::MakeMessage(S("system"), instructions));
  }
  run.messages = messages;
  run.records = py::list();
  // Each run needs its own usage object, because tokens and durations are added to it in place.
  run.usage = contracts::NewUsage();
  py::object limit = Item(md, N().max_tool_concurrency);
  run.limit = limit ? limit : py::none();
  run.last_text = O(N().empty);
  // Bounds the model turns of Execute and Stream alike. Turns that merely correct the model count
  // too; the extra call of RefusalTurn does not.
  run.budget = cm::TurnBudget(values::FieldOf(context, &contracts::AgentContext::max_iterations, N().max_iterations));
  return run;
}

// Appends the conversation's stored history to the run's messages (nothing without a store).
Task<void> OpenConversation(const Loop& loop, Run* run, py::object context) {
  // The loop and the run are borrowed, not copied, so the caller has to await this at once and
  // keep both alive until it ends, as Execute and Stream do.
  py::object cid = values::FieldOf(context, &contracts::AgentContext::conversation_id, N().conversation_id);
  py::object history = co_await cm::LoadHistory(loop.conversation, cid);
  for (py::handle h : history) Append(run->messages, h);
}

// Appends the user's input, the last of the opening messages.
void AddInput(Run* run, py::handle request) {
  Append(run->messages,
         cm::MakeMessage(O(N().user), values::FieldOf(request, &contracts::AgentRequest::input, N().input)));
}

// The awaitable of one model turn: the provider's chat with the messages so far, the request's
// generation options (read again on every turn), the tool schemas (None when there are none) and
// tool_choice "auto". Its reply goes through cm::CheckedResponse.
py::object StartTurn(const Loop& loop, const Run& run, py::handle request) {
  py::handle schemas = PyList_GET_SIZE(run.schemas.ptr()) > 0 ? py::handle(run.schemas) : py::handle(Py_None);
  return cm::StartChat(loop.provider, run.messages, cm::RequestMetadata(request),
                       {{N().tools, schemas}, {N().tool_choice, N().auto_choice}});
}

// The one call of a reply whose calls run one by one anyway (a list of one call and no concurrency
// cap): it is run in place, without a batch. Null otherwise.
py::object SoleCall(py::handle calls, py::handle limit) {
  long cap = 0;
  // Tests the same case as the shortcut in ExecuteCalls, but accepts only an exact list, whose
  // items can be read directly. A tuple with one call returns null here and takes the batch path,
  // with the same outcome.
  if (!PyList_CheckExact(calls.ptr()) || PyList_GET_SIZE(calls.ptr()) != 1 || IsCap(limit, &cap)) return py::object();
  return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(calls.ptr(), 0));
}

// Repeats the model's own calls as a message. It has to precede the tool messages of the turn,
// whose tool_call_id refers to the ids listed here.
py::object AssistantToolMessage(py::handle response, py::handle calls) {
  py::list entries;
  for (py::handle call : calls) {
    py::dict d;
    values::Put(d, N().id, values::FieldOf(call, &pv::ProviderToolCall::id, N().id));
    values::Put(d, N().name, values::FieldOf(call, &pv::ProviderToolCall::name, N().name));
    values::Put(d, N().arguments, values::FieldOf(call, &pv::ProviderToolCall::arguments, N().arguments));
    values::Put(d, N().extras, values::FieldOf(call, &pv::ProviderToolCall::extras, N().extras));
    entries.append(d);
  }
  py::dict md;
  values::Put(md, N().tool_calls, entries);
  return cm::MakeMessage(O(N().assistant), TextOf(response), md);
}

// Carries one result back to the model. The id comes from the call and not from the record, so the
// caller must pass the record that belongs to this very call.
py::object ToolMessage(py::handle call, py::handle record) {
  py::dict md;
  values::Put(md, N().tool_call_id, values::FieldOf(call, &pv::ProviderToolCall::id, N().id));
  values::Put(md, N().tool_name, values::FieldOf(call, &pv::ProviderToolCall::name, N().name));
  return cm::MakeMessage(O(N().tool),
                         ResultText(values::FieldOf(record, &contracts::ToolCallRecord::result, N().result)), md);
}

// The sorted required names without any record.
py::list MissingRequired(const Run& run) {
  // Looks only at whether a name was called, not at how the call went. A required tool that failed
  // is therefore not missing here; Evaluate judges its evidence later.
  if (PySet_GET_SIZE(run.required.ptr()) == 0) return py::list();
  py::set called;
  for (py::handle r : run.records) qo::py::SetAdd(called, qo::py::Attr(r, N().name));
  py::list missing;
  for (py::handle name : run.required) {
    if (!called.contains(name)) missing.append(name);
  }
  if (PyList_Sort(missing.ptr()) != 0) throw py::error_already_set();
  return missing;
}

// Returns None when nothing is required, so such runs carry no grounding entry; otherwise a
// dictionary with the single key "grounding".
py::object Grounding(const Run& run, py::handle unsatisfied, py::handle reason, bool refusal) {
  if (PyObject_Length(run.required.ptr()) == 0) return py::none();
  py::dict md;
  values::Put(md, "grounding", grounding::GroundingMetadata(run.required, unsatisfied, reason, py::bool_(refusal)));
  return md;
}

// Runs the request turn by turn. A reply with tool calls runs them and goes on; an answer given
// before each required tool was called gets a corrective message and goes on; any other answer
// ends the run. Ordinary provider failures come back as an error result, whereas Stream lets them
// reach its consumer.
Task<py::object> Execute(Loop loop, py::object request, py::object context) {
  if (loop.provider.is_none()) {
    co_return cm::ErrorResult(request, S("tool"), S("No LLM provider configured for ToolCallingLoop"));
  }
  double total_start = values::MonotonicSeconds();
  py::object refused;
  Run run = Begin(loop, request, context, &refused);
  if (refused) co_return cm::ErrorResult(request, S("tool"), refused);
  // The history must be in the messages before the input is added, so that the model reads the new
  // question last.
  if (!loop.conversation.is_none()) co_await OpenConversation(loop, &run, context);
  AddInput(&run, request);
  double llm_ms = 0.0;
  long iterations = 0;
  for (long turn = 0; turn < run.budget; ++turn) {
    // Counted before the model is asked, so a run whose first call fails reports one iteration.
    ++iterations;
    double llm_start = values::MonotonicSeconds();
    py::object response;
    std::exception_ptr failure;
    // Making the awaitable, waiting for it and checking the reply all stand in one block, so a
    // provider that raises at once is handled like one that fails later.
    try {
      py::object awaitable = StartTurn(loop, run, request);
      response = co_await qo::py::Await(std::move(awaitable));
      response = cm::CheckedResponse(std::move(response));
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
      failure = ::qo::py::CurrentError();
    }
    if (failure) {
      // The run's tool calls and the tokens already spent stay in the error result.
      py::object message = values::Text(values::ErrorText(failure));
      py::dict md;
      values::Put(md, "error", message);
      co_return BuildResult(request, message, py::int_(iterations), run.records, run.usage, py::float_(llm_ms),
                            total_start, contracts::Status(contracts::AgentStatus::kError), md);
    }
    double llm_end = values::MonotonicSeconds();
    // Adds up the waits for the model alone; time spent in tools appears in the total and in the
    // tool durations. Two replies of 400 and 600 ms give 1000 here, however long the tools between
    // them took.
    llm_ms += (llm_end - llm_start) * 1000.0;
    AddTokens(run.usage, values::FieldOf(response, &pv::ProviderResponse::usage, N().usage));
    run.last_text = TextOf(response);
    py::object calls = values::FieldOf(response, &pv::ProviderResponse::tool_calls, N().tool_calls);
    if (!calls.is_none() && qo::py::Truthy(calls)) {
      // Appended before the tools run, so the results that follow stand after the calls they
      // answer.
      Append(run.messages, AssistantToolMessage(response, calls));
      if (py::object only = SoleCall(calls, run.limit)) {
        py::object record = co_await RunOne(loop, run.tools_by_name, only, run.request_scoped);
        Append(run.records, record);
        Append(run.messages, ToolMessage(only, record));
        continue;
      }
      py::object records = co_await ExecuteCalls(loop, run.tools_by_name, calls, run.limit, run.request_scoped);
      // Results are matched to calls by position. A count that differs would attach a result to
      // the wrong call id, so the run stops with an exception and not with an error result.
      if (py::len(records) != py::len(calls)) {
        qo::py::RaiseBuiltin(PyExc_RuntimeError, "tool batch returned a different number of records than calls");
      }
      Py_ssize_t i = 0;
      for (py::handle call : calls) {
        py::object record = records[py::int_(i++)];
        Append(run.records, record);
        Append(run.messages, ToolMessage(call, record));
      }
      continue;
    }
    if (PySet_GET_SIZE(run.required.ptr()) == 0) {
      // Nothing is required, so the answer stands as it is. Without a store to record the turn in,
      // the run ends with the model's reply: that reading closes it.
      double end = llm_end;
      if (!loop.conversation.is_none()) {
        py::object cid = values::FieldOf(context, &contracts::AgentContext::conversation_id, N().conversation_id);
        py::object input = values::FieldOf(request, &contracts::AgentRequest::input, N().input);
        co_await cm::RecordTurn(loop.conversation, cid, input, run.last_text);
        end = values::MonotonicSeconds();
      }
      co_return BuildResultAt(request, run.last_text, py::int_(iterations), run.records, run.usage, py::float_(llm_ms),
                              total_start, end, contracts::Status(contracts::AgentStatus::kCompleted), py::none());
    }
    py::list missing = MissingRequired(run);
    // The early answer stays in the messages as the assistant's, followed by the correction as the
    // user's, so the model sees what it is asked to redo. This uses up a turn; a model that keeps
    // answering without the tool ends at the code after the loop.
    if (py::len(missing) > 0) {
      Append(run.messages, cm::MakeMessage(S("assistant"), run.last_text));
      Append(run.messages, cm::MakeMessage(S("user"), grounding::CorrectiveMessage(missing)));
      continue;
    }
    // Each required name has a record by now, so the reason can only be "no_evidence" or None;
    // "not_called" arises only after the loop.
    py::tuple outcome = grounding::Evaluate(run.required, run.records);
    py::object unsatisfied = outcome[0], reason = outcome[1];
    py::object output = run.last_text;
    bool refusal = false;
    contracts::AgentStatus status = contracts::AgentStatus::kCompleted;
    if (qo::py::Truthy(unsatisfied)) {
      double refusal_start = values::MonotonicSeconds();
      py::object pair = co_await RefusalTurn(loop, run.messages, run.last_text, request, run.usage);
      // The extra model call counts as model time. It is not counted as an iteration.
      llm_ms += (values::MonotonicSeconds() - refusal_start) * 1000.0;
      output = pair[py::int_(0)];
      refusal = qo::py::Truthy(py::object(pair[py::int_(1)]));
      // The status stays ungrounded even when the model did refuse; the refusal flag in the
      // metadata tells the two cases apart.
      status = contracts::AgentStatus::kUngrounded;
    }
    // Stores a grounded answer or a refusal. An ungrounded answer is kept out of the store, since
    // a later run would load it as history and could build on it.
    if (grounding::TurnIsRecordable(unsatisfied, refusal)) {
      py::object cid = qo::py::Attr(context, N().conversation_id);
      py::object input = qo::py::Attr(request, N().input);
      if (!loop.conversation.is_none()) co_await cm::RecordTurn(loop.conversation, cid, input, output);
    }
    py::object md = Grounding(run, unsatisfied, reason, refusal);
    co_return BuildResult(request, output, py::int_(iterations), run.records, run.usage, py::float_(llm_ms),
                          total_start, contracts::Status(status), md ? md : py::none());
  }
  // Reached when the budget is spent without a final answer. If the budget is 2 and both replies
  // asked for tools, the result reports 2 iterations with the second reply's text. With nothing
  // required, Evaluate returns an empty list and the status is kMaxIterations. No turn is stored
  // on this path.
  py::tuple outcome = grounding::Evaluate(run.required, run.records);
  py::object unsatisfied = outcome[0], reason = outcome[1];
  contracts::AgentStatus status =
      qo::py::Truthy(unsatisfied) ? contracts::AgentStatus::kUngrounded : contracts::AgentStatus::kMaxIterations;
  py::object md = Grounding(run, unsatisfied, reason, false);
  co_return BuildResult(request, run.last_text, py::int_(iterations), run.records, run.usage, py::float_(llm_ms),
                        total_start, contracts::Status(status), md);
}

// Follows the same turns as Execute but hands out chunks: one for each finished tool call, then
// one closing chunk with a finish reason. Rules about required tools, refusals and storing are
// written out again here, so a change in Execute usually has a counterpart below.
qo::py::AsyncGenerator<py::object> Stream(Loop loop, py::object request, py::object context) {
  py::object name = qo::py::Attr(request, N().name);
  if (loop.provider.is_none()) {
    // Iteration 0 marks a run that ended before its first model turn, as it does for a refused
    // toolset below.
    co_yield contracts::MakeChunk(S("No LLM provider configured for ToolCallingLoop"), py::none(), name, py::int_(0),
                                  S("error"), contracts::NewUsage(), py::float_(0.0));
    co_return;
  }
  py::object refused;
  Run run = Begin(loop, request, context, &refused);
  if (refused) {
    co_yield contracts::MakeChunk(refused, py::none(), name, py::int_(0), S("error"), contracts::NewUsage(),
                                  py::float_(0.0));
    co_return;
  }
  if (!loop.conversation.is_none()) co_await OpenConversation(loop, &run, context);
  AddInput(&run, request);
  for (long iteration = 1; iteration <= run.budget; ++iteration) {
    // A failure of the provider's chat reaches the consumer as that error, after the chunks already
    // handed out: its text is never handed out as if it were the model's answer.
    py::object awaitable = StartTurn(loop, run, request);
    py::object reply = co_await qo::py::Await(std::move(awaitable));
    py::object response = cm::CheckedResponse(std::move(reply));
    AddTokens(run.usage, values::FieldOf(response, &pv::ProviderResponse::usage, N().usage));
    run.last_text = TextOf(response);
    py::object calls = values::FieldOf(response, &pv::ProviderResponse::tool_calls, N().tool_calls);
    if (!calls.is_none() && qo::py::Truthy(calls)) {
      Append(run.messages, AssistantToolMessage(response, calls));
      // The whole batch ends before its first chunk goes out. Three calls give three chunks in
      // call order once the slowest is done, not one as each finishes.
      py::object records = co_await ExecuteCalls(loop, run.tools_by_name, calls, run.limit, run.request_scoped);
      qo::py::Attr(run.records, N().extend)(records);
      if (py::len(records) != py::len(calls)) {
        qo::py::RaiseBuiltin(PyExc_RuntimeError, "tool batch returned a different number of records than calls");
      }
      Py_ssize_t n = py::len(calls);
      for (Py_ssize_t i = 0; i < n; ++i) {
        py::object call = calls[py::int_(i)];
        py::object record = records[py::int_(i)];
        // The empty finish reason marks a chunk that is not the last. The generator pauses here,
        // and the tool message is added when the consumer asks for more, so the messages are
        // complete before the next model turn.
        co_yield contracts::MakeChunk(S(""), record, name, py::int_(iteration), py::none(), py::none(), py::none());
        Append(run.messages, ToolMessage(call, record));
      }
      continue;
    }
    // Comes before Evaluate for the same reason as in Execute: a tool that was never called can
    // still be asked for, while one that gave nothing leads to the refusal turn.
    py::list missing = MissingRequired(run);
    if (py::len(missing) > 0) {
      Append(run.messages, cm::MakeMessage(S("assistant"), run.last_text));
      Append(run.messages, cm::MakeMessage(S("user"), grounding::CorrectiveMessage(missing)));
      continue;
    }
    py::tuple outcome = grounding::Evaluate(run.required, run.records);
    py::object unsatisfied = outcome[0];
    py::object output = run.last_text;
    const char* finish = "stop";
    bool refusal = false;
    if (qo::py::Truthy(unsatisfied)) {
      py::object pair = co_await RefusalTurn(loop, run.messages, run.last_text, request, run.usage);
      output = pair[py::int_(0)];
      // The flag does not change the finish reason, which is "ungrounded" either way; it only
      // decides whether the turn may be stored.
      refusal = qo::py::Truthy(py::object(pair[py::int_(1)]));
      finish = "ungrounded";
    }
    // The turn is stored before the closing chunk goes out, so a consumer that stops reading at
    // that chunk does not lose it.
    if (grounding::TurnIsRecordable(unsatisfied, refusal)) {
      py::object cid = qo::py::Attr(context, N().conversation_id);
      py::object input = qo::py::Attr(request, N().input);
      if (!loop.conversation.is_none()) co_await cm::RecordTurn(loop.conversation, cid, input, output);
    }
    co_yield contracts::MakeChunk(output, py::none(), name, py::int_(iteration), S(finish), run.usage, py::float_(0.0));
    co_return;
  }
  py::tuple outcome = grounding::Evaluate(run.required, run.records);
  py::object unsatisfied = outcome[0];
  // Missing evidence takes precedence over the spent budget, as with the status in Execute. The
  // chunk reports the budget as its iteration, since that many turns were made.
  const char* finish_reason = qo::py::Truthy(unsatisfied) ? "ungrounded" : "max_iterations";
  co_yield contracts::MakeChunk(run.last_text, py::none(), name, py::int_(run.budget), S(finish_reason), run.usage,
                                py::float_(0.0));
}

}  // namespace qo::mod::runtime::agent::loops::calling::tool

namespace qo::modules {

// Binds the class and its helpers. The underscored methods expose single steps of a run to Python,
// but Execute and Stream call the C++ functions directly, so overriding such a method in a Python
// subclass does not change a run.
void BindRuntimeAgentLoopsCallingTool(py::module_& m) {
  namespace tool = qo::mod::runtime::agent::loops::calling::tool;
  namespace tool_loop_state = qo::mod::runtime::agent::loops::tool_loop_state;
  m.doc() = "The tool-calling loop: native tool calls, concurrent tool batches and required-tool grounding.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAgentLoop));
  qo::py::ImportNames(m, "quarlo.runtime.agent.loops.calling.grounding", {"REFUSAL_INSTRUCTION"});
  // Imported for the loading alone; the returned module is not used here.
  qo::py::ImportModule("quarlo.runtime.agent.loops.common");
  py::class_<tool::ToolCallingLoop> cls(
      m, "ToolCallingLoop",
      "The agent loop \"tool\": sends the conversation with the tool schemas to the provider's chat, runs the calls "
      "of each reply together, and grounds the answer in the tools marked as required.",
      tool_loop_state::ToolLoopGc<tool::ToolCallingLoop>());
  tool_loop_state::DefToolLoopState(
      cls, "A tool-calling loop over the provider, the tools, the conversation store and the tool runtime.");
  cls.def_property_readonly("name", [](py::handle) { return py::str("tool"); }, "Always \"tool\".");

  // The snapshot is taken while the call is being made, before the coroutine exists, and the
  // arguments are moved into its frame, so the run does not lean on the caller's references.
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute",
                                    [](py::handle self, py::object request, py::object context) {
                                      return tool::Execute(tool::Snapshot(self), std::move(request),
                                                           std::move(context));
                                    }),
                   "self, request: AgentRequest, context: AgentContext",
                   "Runs the request turn by turn with native tool calls; returns an AgentResult.");
  // Bound as a plain function because its return value is the stream itself; an async binding
  // would make callers await it before they could iterate.
  qo::py::DefFunction(cls, "stream",
                      qo::py::MakeFast("stream",
                                       [](py::handle self, py::object request, py::object context) {
                                         return tool::Stream(tool::Snapshot(self), std::move(request),
                                                             std::move(context));
                                       }),
                      "self, request: AgentRequest, context: AgentContext",
                      "Streams the run: one chunk per executed tool call, then one terminal chunk (not awaited). A "
                      "failure of the provider's chat is raised to the consumer after the chunks already streamed; no "
                      "turn is stored.");
  qo::py::DefFunction(cls, "_schemas",
                      qo::py::MakeFast("_schemas", [](py::handle, py::handle tools) { return tool::Schemas(tools); }),
                      "self, tools", "One {name, description, parameters} schema per tool.");
  qo::py::DefFunction(cls, "_resolve_toolset",
                      qo::py::MakeFast("_resolve_toolset",
                                       [](py::handle self, py::handle request) {
                                         return tool::ResolveToolset(tool::Snapshot(self), request);
                                       }),
                      "self, request", "The run's toolset, or the text that refuses the request's toolset.");
  // Passes on just the runtime of the snapshot, the one part of the loop this step needs.
  qo::py::DefAsync(cls, "_catalog_permissions",
                   qo::py::MakeFast("_catalog_permissions",
                                    [](py::handle self, py::object name) {
                                      return tool::CatalogPermissions(tool::Snapshot(self).runtime, std::move(name));
                                    }),
                   "self, name", "The permissions the tool runtime's catalog lists for the tool (empty on failure).");
  qo::py::DefAsync(cls, "_permission_gap",
                   qo::py::MakeFast("_permission_gap",
                                    [](py::handle self, py::object tool) {
                                      return tool::PermissionGap(tool::Snapshot(self), std::move(tool));
                                    }),
                   "self, tool", "None when the agent's grant covers the tool; otherwise why not.");
  // The default limit of None is no cap for IsCap, and the default scope sends the calls to the
  // loop's own tools or its runtime.
  qo::py::DefAsync(
      cls, "_execute_calls",
      qo::py::MakeFast("_execute_calls",
                       [](py::handle self, py::object tools, py::object calls, py::object limit, py::object scoped) {
                         return tool::ExecuteCalls(tool::Snapshot(self), std::move(tools), std::move(calls),
                                                   std::move(limit), qo::py::Truthy(scoped));
                       }),
      "self, tools_by_name, calls, limit=None, request_scoped=False",
      "Runs the calls of one reply together; one record per call, in call order.");
  qo::py::DefAsync(cls, "_run_one",
                   qo::py::MakeFast("_run_one",
                                    [](py::handle self, py::object tools, py::object call, py::object scoped) {
                                      return tool::RunOne(tool::Snapshot(self), std::move(tools), std::move(call),
                                                          qo::py::Truthy(scoped));
                                    }),
                   "self, tools_by_name, call, request_scoped=False", "Runs one call into a ToolCallRecord.");
  qo::py::DefAsync(
      cls, "_refusal_turn",
      qo::py::MakeFast(
          "_refusal_turn",
          [](py::handle self, py::object messages, py::object last_text, py::object request, py::object usage) {
            return tool::RefusalTurn(tool::Snapshot(self), std::move(messages), std::move(last_text),
                                     std::move(request), std::move(usage));
          }),
      "self, messages, last_text, request, usage",
      "One more model call asking for a refusal; returns (text, whether the model refused).");
  // total_start must be a reading of the same monotonic clock that BuildResult uses for the end; a
  // wall-clock time would give a meaningless duration.
  qo::py::DefFunction(cls, "_build_result",
                      qo::py::MakeFast("_build_result",
                                       [](py::handle, py::handle request, py::object output, py::object iterations,
                                          py::object records, py::object usage, py::object llm_ms, double total_start,
                                          py::object status, py::object metadata) {
                                         return tool::BuildResult(request, output, iterations, records, usage, llm_ms,
                                                                  total_start, status, metadata);
                                       }),
                      "self, request, output, iterations, records, usage, llm_ms, total_start, status, metadata=None",
                      "Fills the usage's durations and counts and builds the run's AgentResult.");
  // Makes isinstance and issubclass accept the loop as an agent loop without inheritance. The base
  // is a Python class that is not bound as this type's C++ parent, so it cannot simply be named in
  // the class_ declaration.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("ToolCallingLoop"));
}

}  // namespace qo::modules
