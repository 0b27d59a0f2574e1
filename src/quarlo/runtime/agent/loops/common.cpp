// quarlo.runtime.agent.loops.common: the tool runner, metadata readers, error result and
// conversation adapters that the chat, ReAct and tool-calling loops share.
#include "quarlo/runtime/agent/loops/common.hpp"

#include <algorithm>
#include <climits>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/core/types.hpp"
#include "quarlo/tools/function_tool.hpp"
#include "quarlo/tools/permissions.hpp"

namespace qo::mod::runtime::agent::loops::common {

namespace contracts = qo::mod::runtime::agent::contracts;

namespace {

// Converts requests, stored turns and tool calls between the forms that the agent loops,
// providers, conversation stores and tools use. For a model turn, Options or StartChat picks the
// keywords from the metadata, and CheckedResponse, ResponseText and AddTokens read the reply. For
// a tool call, RunToolCall either passes a call record and context to the tool runtime or lets
// StartDirectCall check permissions and start the tool. An ordinary failure while a tool runs
// becomes an "Error: " text paired with False, whereas errors from the conversation store
// propagate. Nothing about a run is kept between calls.
struct AgentToolContext {
  py::object user_permissions, request_id, cancellation_token;
};

struct ToolCancellation {
  py::object is_cancelled;
};

// Acts as an allow-list: metadata under other keys, such as "instructions", is not passed to the
// provider as a keyword. Options and StartChat both walk it in this order, and its length sizes
// the arrays in StartChat.
const char* const kGenerationOptions[] = {"model", "temperature", "max_tokens", "top_p", "top_k", "stop_sequences"};

constexpr char kLogger[] = "quarlo.runtime.agent.loops.common";

// Copies the grant into a new list, so a runtime that changes user_permissions does not alter the
// caller's grant. The call id becomes the context's request_id.
py::object MakeToolContext(py::handle permissions, py::object call_id) {
  py::list perms;
  for (py::handle p : permissions) perms.append(p);
  return qo::py::NewInstance(
      AgentToolContext{perms, std::move(call_id), qo::py::NewInstance(ToolCancellation{py::bool_(false)})});
}

// Whether the grant holds the wildcard "*".
bool GrantsEverything(py::handle permissions) {
  static py::handle star = qo::py::Name("*");
  // Only a tuple or list is searched. A grant of another type, even a set holding "*", yields
  // false here and goes through the full comparison in StartDirectCall.
  if (PyTuple_Check(permissions.ptr()) || PyList_Check(permissions.ptr())) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(permissions.ptr());
    PyObject** items = PySequence_Fast_ITEMS(permissions.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
      // The identity test settles the usual interned "*" cheaply; the comparison after it catches
      // an equal string that is a different object.
      if (items[i] == star.ptr()) return true;
      if (PyUnicode_Check(items[i]) && PyUnicode_Compare(items[i], star.ptr()) == 0) return true;
    }
  }
  return false;
}

// The (result, success) tuple in which RunToolCall gives each of its answers.
py::object Pair(py::object value, bool ok) { return py::make_tuple(std::move(value), py::bool_(ok)); }

py::object ErrorPair(const std::string& text) { return Pair(values::Text("Error: " + text), false); }

}  // namespace

// All three counts are read before any is written, so a failing read leaves `usage` as it was. The
// total is the provider's own figure, not a sum: counts of 100, 20 and 125 add 125 to
// total_tokens.
void AddTokens(py::handle usage, py::handle provider_usage) {
  static PyObject* const kIn = qo::py::Name("input_tokens");
  static PyObject* const kOut = qo::py::Name("output_tokens");
  static PyObject* const kTotal = qo::py::Name("total_tokens");
  using Usage = ::qo::mod::providers::ProviderUsage;
  py::object in = values::FieldOf(provider_usage, &Usage::input_tokens, kIn);
  py::object out = values::FieldOf(provider_usage, &Usage::output_tokens, kOut);
  py::object total = values::FieldOf(provider_usage, &Usage::total_tokens, kTotal);
  // A usage that is the native record is updated in its fields; a null pointer means some other
  // object, which is updated through its Python attributes below.
  if (contracts::AgentUsage* u = contracts::UsagePtr(usage)) {
    u->total_input_tokens = values::Add(u->total_input_tokens, in);
    u->total_output_tokens = values::Add(u->total_output_tokens, out);
    u->total_tokens = values::Add(u->total_tokens, total);
    return;
  }
  usage.attr("total_input_tokens") = values::Add(qo::py::Attr(usage, "total_input_tokens"), in);
  usage.attr("total_output_tokens") = values::Add(qo::py::Attr(usage, "total_output_tokens"), out);
  usage.attr("total_tokens") = values::Add(qo::py::Attr(usage, kTotal), total);
}

// Calls chat inside the coroutine, so a caller's try around the await covers an error raised
// before chat returns its awaitable as well as one raised while it runs.
qo::py::Task<py::object> ChatTurn(py::object provider, py::object messages, py::dict options) {
  static PyObject* const kChat = qo::py::Name("chat");
  py::object awaitable = CallKw(qo::py::Attr(provider, kChat), py::make_tuple(messages), options);
  py::object response = co_await qo::py::Await(std::move(awaitable));
  co_return CheckedResponse(std::move(response));
}

py::object CheckedResponse(py::object response) {
  // A ProviderResponse itself has every field; only another object's shape is checked.
  py::handle response_type = qo::py::Imported(qo::py::ImportName::kProviderResponse);
  // An exact type test: an instance of a subclass does not take this shortcut and has its fields
  // checked like any other object.
  if (Py_TYPE(response.ptr()) == reinterpret_cast<PyTypeObject*>(response_type.ptr())) return response;
  for (const char* field : {"text", "tool_calls", "usage"}) {
    try {
      qo::py::Attr(response, field);
    } catch (py::error_already_set& e) {
      // Only a missing attribute is reported as a wrong shape; an error of another kind from a
      // property passes through unchanged. A plain str, for example, is refused at 'text', the
      // first field tried.
      if (!e.matches(PyExc_AttributeError)) throw;
      qo::py::RaiseBuiltin(PyExc_TypeError, "the provider's chat() answered with " + qo::py::TypeName(response) +
                                                ", not a ProviderResponse (it has no '" + field + "')");
    }
  }
  return response;
}

py::object RequestMetadata(py::handle request) {
  static PyObject* const kMetadata = qo::py::Name("metadata");
  return values::FieldOf(request, &contracts::AgentRequest::metadata, kMetadata);
}

// Lays the call out for vectorcall: provider, messages, then the keyword values, with their names
// in the same order in a tuple. Metadata {"temperature": 0.2, "note": 1} plus one extra `tools`
// gives the stack provider, messages, 0.2, tools and the names ("temperature", "tools").
py::object StartChat(py::handle provider, py::handle messages, py::handle metadata,
                     std::initializer_list<Keyword> extra) {
  static PyObject* const kChat = qo::py::Name("chat");
  // The names are interned once, at the first call, and reused by later ones, so a call creates no
  // strings for its options.
  static PyObject* const* const kOptionNames = [] {
    auto* names = new PyObject*[std::size(kGenerationOptions)];  // kept for the process
    for (size_t i = 0; i < std::size(kGenerationOptions); ++i) names[i] = qo::py::Name(kGenerationOptions[i]);
    return names;
  }();
  constexpr size_t kMaxExtra = 4;
  // Keeps the fixed arrays in bounds: six options and at most four extras need 10 name slots and
  // 12 stack slots.
  QO_CHECK(extra.size() <= kMaxExtra);
  // Held for the call: reading the metadata may run a key's own __eq__, which could change it.
  py::object held[std::size(kGenerationOptions)];
  PyObject* stack[2 + std::size(kGenerationOptions) + kMaxExtra] = {provider.ptr(), messages.ptr()};
  PyObject* names[std::size(kGenerationOptions) + kMaxExtra];
  size_t n = 0;
  // An empty dict, which offers no options, skips the conversion and the six lookups.
  if (!(PyDict_Check(metadata.ptr()) && PyDict_GET_SIZE(metadata.ptr()) == 0)) {
    py::dict md = values::MetadataDict(metadata);
    if (PyDict_GET_SIZE(md.ptr()) > 0) {
      for (size_t i = 0; i < std::size(kGenerationOptions); ++i) {
        PyObject* v = PyDict_GetItemWithError(md.ptr(), kOptionNames[i]);
        // Null without a pending error just means the key is absent. A key that is present is
        // forwarded whatever its value, including None or 0.
        if (v == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          continue;
        }
        held[n] = py::reinterpret_borrow<py::object>(v);
        names[n] = kOptionNames[i];
        stack[2 + n] = v;
        ++n;
      }
    }
  }
  // The extra values are borrowed, so the caller must keep them alive until this function returns.
  // Their names must differ from the options already collected and from one another, since a
  // vectorcall expects unique keyword names.
  for (const Keyword& k : extra) {
    names[n] = k.name;
    stack[2 + n] = k.value.ptr();
    ++n;
  }
  py::tuple kwnames = qo::py::Steal<py::tuple>(PyTuple_New(static_cast<Py_ssize_t>(n)));
  // PyTuple_SET_ITEM takes over a reference, so each borrowed name needs a new one first.
  for (size_t i = 0; i < n; ++i) PyTuple_SET_ITEM(kwnames.ptr(), i, Py_NewRef(names[i]));
  // The count of 2 covers the provider, as the method's self, and the messages; keyword values are
  // not part of it. With no keywords the names must be null or an empty tuple, and null is passed.
  return qo::py::Steal(PyObject_VectorcallMethod(kChat, stack, 2, n > 0 ? kwnames.ptr() : nullptr));
}

py::object ResponseText(py::handle response) {
  static PyObject* const kText = qo::py::Name("text");
  py::object text = values::FieldOf(response, &::qo::mod::providers::ProviderResponse::text, kText);
  if (text.is_none() || !qo::py::Truthy(text)) return py::reinterpret_borrow<py::object>(qo::py::Name(""));
  return text;
}

// The grant is built once and shared. Being a tuple, it cannot be changed by one caller for the
// others.
py::object DefaultPermissions() {
  PyObject* grant = qo::py::Once([&] { return py::make_tuple(py::str("*")); }).ptr();
  return py::reinterpret_borrow<py::object>(grant);
}

py::object MakeMessage(py::object role, py::object content, py::object metadata) {
  // The record struct of quarlo.core.types, made in place (quarlo.core.types is imported with this module).
  if (!metadata) metadata = py::dict();
  return qo::py::NewInstance(qo::mod::core::Message{std::move(role), std::move(content), std::move(metadata)});
}

py::object CallKw(py::handle fn, py::handle args_tuple, py::handle kwargs_dict) {
  return qo::py::Steal(PyObject_Call(fn.ptr(), args_tuple.ptr(), kwargs_dict.ptr()));
}

// Reads with LLONG_MIN as the limit so that negative counts reach the clamp: -3 and 0 give 1, and
// 5 gives 5. The upper clamp matters where long is narrower than long long, since the cast would
// otherwise change a large count.
long TurnBudget(py::handle max_iterations) {
  const long long budget = qo::py::ReadCount(max_iterations, "AgentContext max_iterations", LLONG_MIN);
  return budget < 1 ? 1 : static_cast<long>(std::min<long long>(budget, LONG_MAX));
}

// Metadata {"model": "m", "top_k": 0, "instructions": "x"} gives {"model": "m", "top_k": 0}. The
// test on `v` asks whether the key was found, so false values are kept.
py::dict Options(py::handle request) {
  py::dict md = values::Metadata(request);
  py::dict out;
  if (PyDict_GET_SIZE(md.ptr()) == 0) return out;
  for (const char* key : kGenerationOptions) {
    py::object v = values::DictGet(md, key);
    if (v) values::Put(out, key, v);
  }
  return out;
}

py::object Instructions(py::handle request) { return InstructionsOf(values::Metadata(request)); }

py::object InstructionsOf(const py::dict& md) {
  py::object v = values::DictGet(md, "instructions");
  if (!v || !qo::py::Truthy(v)) {
    // A truth test that failed also ends up in this branch; the pending error is raised here
    // instead of passing for missing instructions.
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  // A value that is not text is converted, so 42 becomes "42", while 0 and "" have already
  // returned None above.
  return py::str(v);
}

// The message is placed twice, as the result's output and under "error" in its metadata, so a
// caller that reads either one sees the failure. The request must have a `name`.
py::object ErrorResult(py::handle request, py::object agent_type, py::object message) {
  py::dict md;
  values::Put(md, "error", message);
  return contracts::MakeResult(message, qo::py::Attr(request, "name"), std::move(agent_type), py::int_(0), py::list(),
                               contracts::NewUsage(), py::float_(0.0),
                               contracts::Status(contracts::AgentStatus::kError), md);
}

qo::py::Task<py::object> LoadHistory(py::object manager, py::object conversation_id) {
  py::list out;
  // Without a manager the caller still gets a list, so it can iterate over the result with no
  // special case.
  if (manager.is_none()) co_return out;
  py::object history = co_await qo::py::Await(qo::py::Attr(manager, "get_history")(conversation_id));
  static py::handle role_key = qo::py::Name("role");
  static py::handle content_key = qo::py::Name("content");
  static py::handle user = qo::py::Name("user");
  static py::handle empty = qo::py::Name("");
  for (py::handle entry : history) {
    // Defaults for an entry that lacks a key: {"content": "Hi"} becomes a user message "Hi", and
    // {"role": "assistant"} an assistant message with empty content.
    py::object role = py::reinterpret_borrow<py::object>(user);
    py::object content = py::reinterpret_borrow<py::object>(empty);
    if (PyDict_Check(entry.ptr())) {
      PyObject* r = PyDict_GetItemWithError(entry.ptr(), role_key.ptr());
      if (r != nullptr) role = py::reinterpret_borrow<py::object>(r);
      PyObject* t = PyDict_GetItemWithError(entry.ptr(), content_key.ptr());
      if (t != nullptr) content = py::reinterpret_borrow<py::object>(t);
      // A lookup returns null both for an absent key and for an error, so the pending error is
      // checked before the defaults are accepted.
      if (PyErr_Occurred()) throw py::error_already_set();
    } else {
      // Entries that are not dicts need only support `in` and indexing by key. A failed membership
      // test gives -1, which skips the read and is raised by the check below.
      if (PySequence_Contains(entry.ptr(), role_key.ptr()) == 1) role = entry[role_key];
      if (PySequence_Contains(entry.ptr(), content_key.ptr()) == 1) content = entry[content_key];
      if (PyErr_Occurred()) throw py::error_already_set();
    }
    out.append(MakeMessage(role, content));
  }
  co_return out;
}

// The two messages are awaited one after the other, so the store receives the input before the
// answer. If the first add_message fails, the second is not attempted, and no answer is stored
// without its input.
qo::py::Task<py::object> RecordTurn(py::object manager, py::object conversation_id, py::object user_input,
                                    py::object assistant_output) {
  if (manager.is_none()) co_return py::none();
  py::dict first;
  values::Put(first, "role", py::str("user"));
  values::Put(first, "content", user_input);
  co_await qo::py::Await(qo::py::Attr(manager, "add_message")(conversation_id, first));
  py::dict second;
  values::Put(second, "role", py::str("assistant"));
  values::Put(second, "content", assistant_output);
  co_await qo::py::Await(qo::py::Attr(manager, "add_message")(conversation_id, second));
  co_return py::none();
}

// Copies into a list first so that a tuple also prints with square brackets: ("a",) gives ['a'].
std::string PrintedList(py::handle items) { return qo::py::Repr(py::list(py::reinterpret_borrow<py::object>(items))); }

// Takes one of two routes: through the runtime when there is one, otherwise straight to the tool.
// The membership flag affects only the runtime route, because the direct one must find the tool in
// `tools_by_name` anyway.
qo::py::Task<py::object> RunToolCall(py::object tool_runtime, py::object tools_by_name, py::object name,
                                     py::object arguments, py::object permissions, py::object call_id,
                                     bool enforce_membership) {
  if (!tool_runtime.is_none()) {
    if (enforce_membership && PySequence_Contains(tools_by_name.ptr(), name.ptr()) != 1) {
      // The membership test gives 0 for absent and -1 for an error; this separates the two, so a
      // failed test is not reported as a refusal.
      if (PyErr_Occurred()) throw py::error_already_set();
      // For a dict this lists the keys, and sorting makes the text independent of insertion order.
      // Calling "rm" with "search" and "add" offered ends in (offered: ['add', 'search']).
      py::list offered = qo::py::Steal<py::list>(PySequence_List(tools_by_name.ptr()));
      if (!offered) throw py::error_already_set();
      if (PyList_Sort(offered.ptr()) != 0) throw py::error_already_set();
      std::string printed = PrintedList(offered);
      qo::py::LogWarning(kLogger, "agent tool call refused: %r is not in this agent's toolset (offered: %s)", name,
                               py::str(printed));
      co_return Pair(values::Text("Error: tool '" + values::TextOf(name) +
                                  "' is not in this agent's toolset (offered: " + printed + ")"),
                     false);
    }
    py::object context = MakeToolContext(permissions, call_id);
    py::object result;
    std::exception_ptr failure;
    // Covers building the call record as well as running it, so arguments that the ToolCall class
    // rejects come back as an error text like a failure of the tool.
    try {
      py::handle tool_call_cls = qo::py::Imported(qo::py::ImportName::kToolCall);
      py::dict kw;
      values::Put(kw, "id", call_id);
      values::Put(kw, "name", name);
      values::Put(kw, "arguments", arguments);
      py::object call = CallKw(tool_call_cls, py::tuple(), kw);
      py::object awaitable = qo::py::Attr(tool_runtime, "execute")(call, context);
      result = co_await qo::py::Await(std::move(awaitable));
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
      failure = ::qo::py::CurrentError();
    }
    if (failure) co_return ErrorPair(values::ErrorText(failure));
    if (qo::py::Truthy(py::object(qo::py::Attr(result, "success")))) co_return Pair(qo::py::Attr(result, "output"), true);
    // Takes the first detail that is not empty: error_message, then error_code, then a fixed text.
    // An empty message with the code "timeout" gives "Error: timeout".
    py::object detail = qo::py::Attr(result, "error_message");
    if (detail.is_none() || !qo::py::Truthy(detail)) detail = qo::py::Attr(result, "error_code");
    if (detail.is_none() || !qo::py::Truthy(detail)) detail = py::str("tool failed");
    co_return ErrorPair(values::TextOf(detail));
  }

  // Copying is off, so a tool that is not decorator-made is called from the caller's own dict.
  DirectCall direct = StartDirectCall(tools_by_name, name, arguments, permissions, false);
  // A refusal already carries its "Error: " text and has no awaitable, so it must return before
  // the await.
  if (direct.error) co_return Pair(std::move(direct.error), false);
  py::object value;
  std::exception_ptr failure;
  try {
    value = co_await qo::py::Await(std::move(direct.awaitable));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = ::qo::py::CurrentError();
  }
  if (failure) co_return ErrorPair(values::ErrorText(failure));
  // On this route success means that the await did not raise; the value is passed on without being
  // inspected.
  co_return Pair(value, true);
}

// Splits the start of the call from its await, so the caller decides when to wait. It looks the
// tool up, checks the grant, then starts the tool, and fills either `awaitable` or `error`.
DirectCall StartDirectCall(py::handle tools_by_name, py::handle name, py::handle arguments, py::handle permissions,
                           bool copy_arguments) {
  static PyObject* const kRequiredPermissions = qo::py::Name("required_permissions");
  static PyObject* const kExecute = qo::py::Name("execute");
  DirectCall out;
  py::object tool;
  if (PyDict_Check(tools_by_name.ptr())) {
    PyObject* t = PyDict_GetItemWithError(tools_by_name.ptr(), name.ptr());
    if (t == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (t != nullptr) tool = py::reinterpret_borrow<py::object>(t);
  } else if (PySequence_Contains(tools_by_name.ptr(), name.ptr()) == 1) {
    tool = tools_by_name[name];
  }
  // A name mapped to None is treated like a name that is absent.
  if (!tool || tool.is_none()) {
    out.error = values::Text("Error: unknown tool '" + values::TextOf(name) + "'");
    return out;
  }
  try {
    // A decorator-made tool is read from its state and run without its Python wrapper; its declared
    // permissions are the built-in empty list.
    ::qo::mod::tools::FunctionToolFields builtin;
    bool is_builtin = ::qo::mod::tools::ReadBuiltinFunctionTool(tool, &builtin);
    // Left null for a decorator-made tool. For any other tool, a failing read of
    // required_permissions lands in the catch below, so the tool is refused rather than started.
    py::object raw = is_builtin ? py::object() : qo::py::Attr(tool, kRequiredPermissions);
    // With the wildcard grant every permission is covered; the lists are compared only when the grant
    // lacks it or the declared value is of a shape whose normalisation could fail.
    bool covered = GrantsEverything(permissions) &&
                   (is_builtin || raw.is_none() || PyUnicode_Check(raw.ptr()) || PyList_Check(raw.ptr()) ||
                    PyTuple_Check(raw.ptr()));
    // Stays null when the grant covers everything, which the test further down reads as nothing
    // missing.
    py::object missing;
    if (!covered) {
      missing = ::qo::mod::tools::MissingPermissions(
          ::qo::mod::tools::NormalizePermissions(raw ? raw : py::object(py::list())),
          py::list(py::reinterpret_borrow<py::object>(permissions)));
    }
    // Decided before either branch that starts the tool, so a denied tool is not run. The text
    // lists what is missing, for example ['fs.read'].
    if (missing && qo::py::Truthy(missing)) {
      out.error = values::Text("Error: permission denied for '" + values::TextOf(name) +
                               "': the agent's grant is missing " + PrintedList(missing));
    } else if (is_builtin) {
      out.awaitable = ::qo::mod::tools::ExecuteBuiltinFunctionTool(tool, arguments);
    } else {
      // Arguments that are not a dict are converted into a new one, so `copy_arguments` matters
      // only for a real dict. That copy is shallow: nested values remain shared with the caller.
      py::object kwargs = !PyDict_Check(arguments.ptr())
                              ? py::object(py::dict(py::reinterpret_borrow<py::object>(arguments)))
                          : copy_arguments ? qo::py::Steal(PyDict_Copy(arguments.ptr()))
                                           : py::reinterpret_borrow<py::object>(arguments);
      out.awaitable = CallKw(qo::py::Attr(tool, kExecute), py::tuple(), kwargs);
    }
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    // Drops any awaitable before setting the text, so a failed start does not return both fields
    // filled.
    out.awaitable = py::object();
    out.error = values::Text("Error: " + values::ErrorText(::qo::py::CurrentError()));
  }
  return out;
}

}  // namespace qo::mod::runtime::agent::loops::common

namespace qo::modules {

// Registers the record types and the shared helpers with Python, so that Python code can call the
// same implementations the C++ loops use.
void BindRuntimeAgentLoopsCommon(py::module_& m) {
  namespace cm = qo::mod::runtime::agent::loops::common;
  m.doc() = "What the agent loops share: the tool runner, metadata readers, the error result and the conversation "
            "adapters.";
  // Imported first because the helpers below create records of these two modules, such as Message
  // and the agent result, without importing them at each call.
  qo::py::ImportModule("quarlo.runtime.agent.contracts");
  qo::py::ImportModule("quarlo.core.types");
  qo::py::Record<cm::ToolCancellation>(m, "ToolCancellation", "A cancellation flag that is never raised.")
      .field("is_cancelled", &cm::ToolCancellation::is_cancelled, py::bool_(false));
  // Unlike the cancellation flag above, these fields have no defaults; MakeToolContext fills all
  // three.
  qo::py::Record<cm::AgentToolContext>(m, "AgentToolContext", "The per-call context handed to the tool runtime.")
      .field("user_permissions", &cm::AgentToolContext::user_permissions)
      .field("request_id", &cm::AgentToolContext::request_id)
      .field("cancellation_token", &cm::AgentToolContext::cancellation_token);
  py::setattr(m.attr("ToolCancellation"), "__signature__", qo::py::ClassSignature("is_cancelled: bool = False"));
  py::setattr(m.attr("AgentToolContext"), "__signature__",
              qo::py::ClassSignature("user_permissions: list[str], request_id: str, cancellation_token: Any"));
  // The same tuple object that the C++ callers of DefaultPermissions receive.
  m.attr("DEFAULT_TOOL_PERMISSIONS") = cm::DefaultPermissions();
  py::list names;
  for (const char* k : cm::kGenerationOptions) names.append(py::str(k));
  // A frozenset drops the order of the array, so Python code can use it for membership but not to
  // learn the order of the keywords.
  m.attr("_GENERATION_OPTIONS") = qo::py::Steal(PyFrozenSet_New(names.ptr()));
  qo::py::BindLoggerOnFirstLookup(m, cm::kLogger);

  // `enforce` arrives as any Python object and is reduced to a bool before the coroutine is
  // created, so an error in its truth test is not turned into an "Error: " pair.
  qo::py::DefAsync(
      m, "run_tool_call",
      qo::py::MakeFast("run_tool_call",
                       [](py::object runtime, py::object tools, py::object name, py::object arguments,
                          py::object permissions, py::object call_id, py::object enforce) {
                         return cm::RunToolCall(std::move(runtime), std::move(tools), std::move(name),
                                                std::move(arguments), std::move(permissions), std::move(call_id),
                                                qo::py::Truthy(enforce));
                       }),
      "tool_runtime, tools_by_name, name, arguments, permissions=('*',), call_id='agent', enforce_membership=True",
      "Runs one tool call through the tool runtime (when given) or directly on the tool; returns (result, success). "
      "Every failure comes back as an \"Error: \" text with success False.");
  qo::py::DefFunction(m, "_options", qo::py::MakeFast("_options", [](py::handle r) { return py::object(cm::Options(r)); }),
                   "request", "The generation options of the request's metadata, as a new dictionary.");
  qo::py::DefFunction(m, "_instructions", qo::py::MakeFast("_instructions", [](py::handle r) { return cm::Instructions(r); }),
                   "request", "The request's \"instructions\" as text, or None when it counts as false.");
  qo::py::DefFunction(m, "_error_result",
                   qo::py::MakeFast("_error_result",
                                    [](py::handle r, py::object t, py::object msg) { return cm::ErrorResult(r, t, msg); }),
                   "request, agent_type, message", "The uniform ERROR result of a loop.");
  qo::py::DefAsync(m, "_load_history", qo::py::MakeFast("_load_history", &cm::LoadHistory), "manager, conversation_id",
                   "The conversation's stored history as Message records (empty without a manager).");
  qo::py::DefAsync(m, "_record_turn", qo::py::MakeFast("_record_turn", &cm::RecordTurn),
                   "manager, conversation_id, user_input, assistant_output",
                   "Stores the user's input, then the answer (nothing without a manager).");
  // The underscore helpers and ToolCancellation are left out, so a star import does not bring them
  // in; they remain reachable as module attributes.
  m.attr("__all__") = py::list(py::make_tuple("DEFAULT_TOOL_PERMISSIONS", "AgentToolContext", "run_tool_call"));
}

}  // namespace qo::modules
