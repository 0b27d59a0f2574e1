// quarlo.tools.mcp.session: MCPSession, the client end of one MCP connection over a transport.
//
// One request at a time is on the connection: each round trip holds the session's asyncio lock from
// the send until its own reply (or failure) has been handled, and reads every message that arrives
// meanwhile itself: server notifications are skipped, server requests answered (up to a budget per
// round trip), unmatched messages (late replies to timed-out requests among them) dropped, a slice
// at a time (over the package's stdio transport a long one is passed over before it is read): the
// loop both MCP clients share (AwaitReply, transport.hpp). A message with a "method" is never taken as the reply: the request itself come back (a
// peer that echoes what it is sent) is refused, as is a reply with neither "result" nor "error". The
// request time-out covers the wait for the lock too; a cancelled caller releases the lock. An answer
// to a server request goes out while the reading goes on (AnswerOutbox, transport.hpp), so a server
// that writes on before it reads again never holds the session up for good. A request that the
// session's close overtakes (waiting for the lock, sending, or reading) fails as closed under it,
// whatever the closed transport then met, and is not retryable.
//
// Concurrency: event-loop thread, GIL held. Over the package's stdio transport the session starts no
// task of its own; over any other, the answers to server requests are sent from one task at a time.
#include <functional>
#include <memory>
#include <optional>

#include "bridge/async_deadline.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/tools/mcp/errors.hpp"
#include "quarlo/tools/mcp/transport.hpp"

namespace qo::mod::tools::mcp::session {
namespace py = pybind11;
using qo::py::Task;
namespace {

constexpr const char* kLogger = "quarlo.tools.mcp.session";
constexpr const char* kProtocolVersion = "2025-06-18";
constexpr int kMaxServerRequests = qo::mod::tools::mcp::kServerRequestsAnswered;
constexpr int kMaxToolListPages = 1000;
constexpr Py_ssize_t kCheckStretch = 32;  // tools/list entries checked between two looks at the loop's slice
constexpr const char* kNotInitialized = "session not initialized \xe2\x80\x94 call initialize() first";

struct Session {
  py::object transport;
  double timeout = 30.0;
  int64_t next_id = 0;
  bool initialized = false;
  bool closed = false;
  py::object server_protocol_version;  // null: absent
  std::shared_ptr<qo::py::AsyncLock> lock;
  std::shared_ptr<qo::mod::tools::mcp::AnswerOutbox> outbox = std::make_shared<qo::mod::tools::mcp::AnswerOutbox>();
};

Session& S(py::handle self) { return qo::py::Self<Session>(self); }

py::object Transport(py::handle self) {
  py::object t = S(self).transport;
  if (!t) qo::py::RaiseBuiltin(PyExc_RuntimeError, "MCPSession transport is gone (the object is being collected)");
  return t;
}

using qo::py::DictItem;

// JSON-RPC id equality: numbers by value, anything else never matches an integer id.
bool IdMatches(py::handle id, int64_t expected) {
  if (!id || id.is_none() || PyBool_Check(id.ptr())) return false;
  if (PyLong_Check(id.ptr())) {
    int overflow = 0;
    // own number: an id a reply gave, only compared with ours
    long long v = PyLong_AsLongLongAndOverflow(id.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0 && v == expected;
  }
  if (PyFloat_Check(id.ptr())) return PyFloat_AS_DOUBLE(id.ptr()) == static_cast<double>(expected);
  return false;
}

std::string TextOf(py::handle value) { return value ? qo::py::Str(value) : std::string("None"); }

// A result read as an object: absent, null or any false value gives an empty dict.
py::dict ResultObject(py::handle result) {
  if (!result || !qo::py::Truthy(result)) return py::dict();
  if (PyDict_Check(result.ptr())) return py::reinterpret_borrow<py::dict>(result);
  qo::mod::tools::mcp::RaiseMCPError("mcp server sent a result that is not an object",
                                     qo::mod::errors::Details("result", py::reinterpret_borrow<py::object>(result)));
}

// "request 'tools/list' (id 2)", for the errors about the answer to one.
std::string RequestWords(const py::dict& message, int64_t request_id) {
  return "request '" + TextOf(DictItem(message, "method")) + "' (id " + std::to_string(request_id) + ")";
}

// The refusal of `what` (a request, or the handshake's notification) that the session's close
// overtook: the connection was closed under it, by this client, so whatever the transport then met
// (a line the stop cut short, the end of the output, a closed input) is not told as the server's
// fault; that failure is the cause. Over the stdio transport the words are those of the end of its
// output. Not retryable: the session is closed.
[[noreturn]] void RaiseClosedUnder(py::handle transport, const std::string& what, py::handle cause) {
  py::dict details;
  py::object told = cause && qo::py::IsInstance(cause, MCPErrorClass()) ? qo::py::Attr(cause, "details") : py::object();
  if (told && PyDict_Check(told.ptr())) {
    if (py::object returncode = DictItem(told, "returncode")) details["returncode"] = returncode;
  }
  const bool stdio = qo::mod::tools::mcp::IsStdioTransportInstance(transport);
  qo::mod::tools::mcp::RaiseMCPError(
      std::string(stdio ? "mcp server closed stdout: the session was closed" : "mcp session closed") + " while " +
          what + " was in flight",
      details, false, cause);
}

// A session that was open when an operation began (`open`) and has been closed since.
bool ClosedSince(py::handle self, bool open) { return open && S(self).closed; }

// The send of a request and the wait for its reply (AwaitReply), `before_receive` called before each
// receive.
Task<py::dict> Exchange(py::object self, py::object transport, py::dict message, int64_t request_id,
                        std::shared_ptr<bool> delivered, std::function<void()> before_receive) {
  // The package's own stdio transport is awaited directly, without a call into Python each way.
  const bool stdio = qo::mod::tools::mcp::IsStdioTransport(transport);
  std::shared_ptr<qo::mod::tools::mcp::AnswerOutbox> outbox = S(self).outbox;
  // Answers still going out to the server's requests go first: a transport sees one send at a time.
  co_await qo::mod::tools::mcp::AnswersSent(outbox, false);
  before_receive();  // nor is a request sent that a close overtook meanwhile
  if (delivered) *delivered = true;
  if (stdio) {
    // Handed to the pipe without a wait for the server to read it: the reading starts at once, so a
    // server still writing when the request comes is read on, not left blocked on a client blocked on
    // it (its reply comes only once it has read the request). Without a writer to take it, the
    // transport's send tells why.
    std::string text = co_await qo::mod::tools::mcp::MessageLine(message);
    py::bytes line = co_await qo::mod::tools::mcp::LineBytes(std::move(text));
    if (!qo::mod::tools::mcp::StdioWriteNow(transport, line)) co_await qo::mod::tools::mcp::StdioSend(transport, message);
  } else {
    co_await qo::py::Await(transport.attr("send")(message));
  }
  qo::mod::tools::mcp::ReplyWait wait;
  wait.transport = transport;
  wait.stdio = stdio;
  wait.logger = kLogger;
  wait.answer_failures_logged = true;
  wait.outbox = outbox;
  if (stdio) {
    wait.write_now = [transport](const py::bytes& line) { return qo::mod::tools::mcp::StdioWriteNow(transport, line); };
  }
  wait.id_matches = [request_id](py::handle id) { return IdMatches(id, request_id); };
  wait.refuse_own_request = [message, request_id](const py::dict& echoed) {
    qo::mod::tools::mcp::RaiseMCPError(
        "mcp server sent back the client's own " + RequestWords(message, request_id) +
            " instead of answering it: the command repeats what it is sent (or its output is routed back "
            "to its input) and is not an MCP server",
        qo::mod::errors::Details("message", qo::mod::tools::mcp::MessageExcerpt(echoed)), false);
  };
  wait.before_receive = std::move(before_receive);
  co_return co_await qo::mod::tools::mcp::AwaitReply(std::move(wait), request_id, DictItem(message, "method"));
}

// The round trip of a request that began while the session was `open`: a close meanwhile ends it with
// RaiseClosedUnder, before its send, before each receive, or in place of the transport's failure.
Task<> RoundTrip(py::object self, py::dict message, int64_t request_id, std::shared_ptr<bool> delivered, bool open) {
  py::object transport = Transport(self);
  auto refused = std::make_shared<bool>(false);  // the exchange refused to go on after the close
  auto before_receive = [self, open, transport, message, request_id, refused] {
    if (!ClosedSince(self, open)) return;
    *refused = true;
    RaiseClosedUnder(transport, RequestWords(message, request_id), py::handle());
  };
  before_receive();
  py::object closed_under;
  py::dict msg;
  try {
    msg = co_await Exchange(self, transport, message, request_id, delivered, before_receive);
  } catch (py::error_already_set& e) {
    if (*refused || !qo::py::IsOrdinary(e) || !ClosedSince(self, open)) throw;
    closed_under = e.value();
  }
  if (closed_under) RaiseClosedUnder(transport, RequestWords(message, request_id), closed_under);
  py::object error = DictItem(msg, "error");
  if (error) {
    py::dict details;
    std::string code = "None", text = "None";
    if (PyDict_Check(error.ptr())) {
      details = qo::py::DictCopy(error);
      code = TextOf(DictItem(error, "code"));
      text = TextOf(DictItem(error, "message"));
    } else {
      details["error"] = error;
      text = qo::py::Str(error);
    }
    qo::mod::tools::mcp::RaiseMCPError("mcp error " + code + ": " + text, details);
  }
  py::object result = DictItem(msg, "result");
  if (!result) {
    qo::mod::tools::mcp::RaiseMCPError(
        "mcp server answered " + RequestWords(message, request_id) + " with neither \"result\" nor \"error\"",
        qo::mod::errors::Details("message", qo::mod::tools::mcp::MessageExcerpt(msg)), false);
  }
  co_return result;
}

Task<> LockedRoundTrip(py::object self, py::dict message, int64_t request_id, std::shared_ptr<bool> delivered,
                       bool open) {
  std::shared_ptr<qo::py::AsyncLock> lock = S(self).lock;
  co_await lock->Acquire();
  qo::py::LockGuard guard(*lock);
  co_return co_await RoundTrip(self, message, request_id, delivered, open);
}

[[noreturn]] void RaiseTimedOut(const py::str& method, double timeout, bool delivered, py::object cause) {
  qo::mod::tools::mcp::RaiseMCPError(
      "mcp request '" + qo::py::Utf8(method) + "' timed out after " + qo::py::Str(py::float_(timeout)) + "s",
      qo::mod::errors::Details("method", method, "delivered", py::bool_(delivered)), !delivered, std::move(cause));
}

// A request awaited outside an asyncio task (driven by hand): the round trip runs as a task of its own
// under asyncio.wait_for.
Task<> RequestOutsideTask(py::object self, py::str method, int64_t id, py::dict message, double timeout,
                          std::shared_ptr<bool> delivered, bool open) {
  py::object timed_out;
  py::object result;
  try {
    py::object round_trip = LockedRoundTrip(self, message, id, delivered, open).ToPython();
    result = co_await qo::py::WaitFor(std::move(round_trip), timeout);
  } catch (py::error_already_set& e) {
    if (!e.matches(qo::py::TimeoutError())) throw;
    timed_out = e.value();
  }
  if (timed_out) RaiseTimedOut(method, timeout, *delivered, std::move(timed_out));
  co_return result;
}

// The round trip under the session's time-out, which asyncio.timeout's rules govern: once it passes,
// the calling task is cancelled, the round trip ends with that cancellation (its pending transport
// operation cancelled, the lock released), and the cancellation, taken back, becomes the time-out
// error, unless the task was also cancelled from elsewhere meanwhile. `open`: the session was open when
// the operation that makes the request began (a close since then ends the request as closed under it).
Task<> Request(py::object self, py::str method, py::object params, bool open) {
  py::handle current_task = qo::py::Imported(qo::py::ImportName::kAsyncioCurrentTask);
  Session& s = S(self);
  int64_t id = ++s.next_id;
  double timeout = s.timeout;
  py::dict message = qo::mod::tools::mcp::RequestMessage(id, method, params.is_none() ? py::handle() : params);
  auto delivered = std::make_shared<bool>(false);
  py::object task = current_task();
  if (task.is_none()) co_return co_await RequestOutsideTask(self, method, id, message, timeout, delivered, open);
  // own number: the task's cancellation count
  long long cancelling = qo::py::Attr(task, "cancelling")().cast<long long>();
  qo::py::TaskDeadline deadline;
  deadline.Start(task, timeout);
  std::exception_ptr failure;
  py::object result;
  try {
    result = co_await LockedRoundTrip(self, message, id, delivered, open);
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  deadline.Stop();
  if (deadline.fired()) {
    // own number: the task's cancellation count
    long long remaining = qo::py::Attr(task, "uncancel")().cast<long long>();
    if (failure) {
      py::object error = qo::py::ExceptionObject(failure);  // takes the error out of `failure`
      if (remaining <= cancelling && qo::py::IsInstance(error, qo::py::CancelledError())) {
        py::object timed_out = py::reinterpret_borrow<py::object>(PyExc_TimeoutError)();
        PyException_SetCause(timed_out.ptr(), error.release().ptr());
        RaiseTimedOut(method, timeout, *delivered, std::move(timed_out));
      }
      qo::py::ThrowException(error);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

void RequireInitialized(py::handle self) {
  if (!S(self).initialized) qo::mod::tools::mcp::RaiseMCPError(kNotInitialized);
}

py::str ClientVersion() {
  py::handle version = qo::py::Imported(qo::py::ImportName::kImportlibMetadataVersion);
  py::handle not_found = qo::py::Imported(qo::py::ImportName::kImportlibMetadataPackageNotFoundError);
  try {
    return py::str(version("quarlo"));
  } catch (py::error_already_set& e) {
    if (!e.matches(not_found)) throw;
  }
  return py::str("0");
}

Task<> Initialize(py::object self) {
  if (S(self).initialized) co_return py::none();
  const bool open = !S(self).closed;
  py::object transport = Transport(self);
  co_await qo::py::Await(transport.attr("start")());
  std::exception_ptr failure;
  try {
    py::dict client_info;
    client_info["name"] = "quarlo";
    client_info["version"] = ClientVersion();
    py::dict params;
    params["protocolVersion"] = kProtocolVersion;
    params["capabilities"] = py::dict();
    params["clientInfo"] = client_info;
    py::object raw = co_await Request(self, py::str("initialize"), params, open);
    py::dict result = ResultObject(raw);
    py::object version = DictItem(result, "protocolVersion");
    if (version) S(self).server_protocol_version = version;
    py::dict note = qo::mod::tools::mcp::NotificationMessage(py::str("notifications/initialized"), py::handle());
    constexpr const char* kNote = "the 'notifications/initialized' notification";
    if (ClosedSince(self, open)) RaiseClosedUnder(transport, kNote, py::handle());
    py::object closed_under;
    try {
      co_await qo::py::Await(transport.attr("send")(note));
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e) || !ClosedSince(self, open)) throw;
      closed_under = e.value();
    }
    if (closed_under) RaiseClosedUnder(transport, kNote, closed_under);
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  if (failure) {
    co_await qo::py::Await(transport.attr("close")());
    std::rethrow_exception(failure);
  }
  S(self).initialized = true;
  co_return py::none();
}

// The first 200 characters of repr(value): enough to recognise what a server sent.
py::object Excerpt(py::handle value) {
  py::str text = py::repr(value);
  py::object cut = qo::py::Steal(PySequence_GetSlice(text.ptr(), 0, 200));
  return cut;
}

// A member of a server's reply that is not of the kind the protocol gives it: refused where the
// reply enters, so callers never iterate a string as a list or index a number as an object.
// `retryable` is false where the server has acted on the request already (a tool call): repeating
// it could act twice.
[[noreturn]] void RaiseMalformed(const std::string& what, const char* expected, py::handle value,
                                 py::dict details = py::dict(), bool retryable = true) {
  details["received"] = py::str(qo::py::TypeName(value));
  details["value"] = Excerpt(value);
  qo::mod::tools::mcp::RaiseMCPError("mcp server sent " + what + " of type " + qo::py::TypeName(value) +
                                         ", expected " + expected,
                                     details, retryable);
}

// The "tools" array of one tools/list page, each entry a tool object whose "name" (when present)
// is a string and whose "inputSchema" and "description" (when set to anything but an empty value,
// which readers take as absent) are an object and a string. A long page is checked a stretch at a
// time between passes of the loop.
Task<> CheckToolEntries(py::object entries) {
  if (!PyList_Check(entries.ptr())) RaiseMalformed("a tools/list \"tools\" member", "a list of tool objects", entries);
  py::handle name_key = qo::py::Name("name");
  py::handle schema_key = qo::py::Name("inputSchema");
  py::handle description_key = qo::py::Name("description");
  auto where = [](Py_ssize_t i) { return "tools/list entry " + std::to_string(i); };
  qo::py::LoopSlicer slicer;
  // A transport of the caller's own may hand over a list it keeps: its length is read at every
  // entry, and the entry held while its members are looked at.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.ptr()); ++i) {
    if (i % kCheckStretch == kCheckStretch - 1) co_await slicer.Pass();
    if (i >= PyList_GET_SIZE(entries.ptr())) break;
    py::object entry = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(entries.ptr(), i));
    if (!PyDict_Check(entry.ptr())) {
      RaiseMalformed(where(i), "an object", entry, qo::mod::errors::Details("index", i));
    }
    py::object name = DictItem(entry, name_key);
    if (name && !PyUnicode_Check(name.ptr())) {
      RaiseMalformed(where(i) + " with a \"name\"", "a string", name, qo::mod::errors::Details("index", i));
    }
    py::object schema = DictItem(entry, schema_key);
    if (schema && !PyDict_Check(schema.ptr()) && qo::py::Truthy(schema)) {
      RaiseMalformed(where(i) + " with an \"inputSchema\"", "an object", schema, qo::mod::errors::Details("index", i));
    }
    py::object description = DictItem(entry, description_key);
    if (description && !PyUnicode_Check(description.ptr()) && qo::py::Truthy(description)) {
      RaiseMalformed(where(i) + " with a \"description\"", "a string", description,
                     qo::mod::errors::Details("index", i));
    }
  }
  co_return py::none();
}

// The "content" parts of a tools/call result (null: none), refused when not a list.
py::object ContentParts(py::handle result) {
  py::object content = PyDict_Check(result.ptr()) ? DictItem(result, "content") : py::object();
  if (!content || content.is_none()) return py::object();
  if (!PyList_Check(content.ptr())) {
    RaiseMalformed("a tools/call \"content\" member", "a list of content parts", content, py::dict(), false);
  }
  return content;
}

// Adds the text of one content part to `out` (a non-text part is logged and skipped).
void AddPartText(std::string& out, py::handle part) {
  py::object type = PyDict_Check(part.ptr()) ? DictItem(part, "type") : py::object();
  if (type && PyUnicode_Check(type.ptr()) && qo::py::Utf8(type) == "text") {
    py::object text = DictItem(part, "text");
    if (!text) return;
    out += PyUnicode_Check(text.ptr()) ? qo::py::Utf8(text) : qo::py::Str(text);
  } else {
    qo::py::LogDebug(kLogger, "skipping non-text mcp content part: %s", type ? type : py::none());
  }
}

// The "text" members of the text parts of a tools/call result, joined with nothing between them.
py::str JoinedText(py::handle result) {
  py::object content = ContentParts(result);
  if (!content) return py::str("");
  std::string out;
  for (py::handle part : content) AddPartText(out, part);
  return qo::py::FromUtf8(out);
}

// JoinedText of a result the session received: a long content list is read a stretch at a time
// between passes of the loop (the list is the caller's own once it has been returned, so its length
// is read at every part).
Task<py::str> JoinedTextSliced(py::object result) {
  py::object content = ContentParts(result);
  if (!content) co_return py::str("");
  std::string out;
  qo::py::LoopSlicer slicer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(content.ptr()); ++i) {
    if (i % kCheckStretch == kCheckStretch - 1) co_await slicer.Pass();
    if (i >= PyList_GET_SIZE(content.ptr())) break;
    py::object part = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(content.ptr(), i));
    AddPartText(out, part);
  }
  co_return qo::py::FromUtf8(out);
}

Task<> ToolsList(py::object self) {
  RequireInitialized(self);
  const bool open = !S(self).closed;  // a close between two pages ends the listing as closed under it
  py::list tools;
  py::set seen;
  py::object cursor;
  // A transport of the caller's own may answer every page at once, without a wait between them.
  qo::py::LoopSlicer slicer;
  for (int page = 0; page < kMaxToolListPages; ++page) {
    if (page > 0) co_await slicer.Pass();
    py::dict params;
    if (cursor) params["cursor"] = cursor;
    py::object raw = co_await Request(self, py::str("tools/list"), params, open);
    py::dict result = ResultObject(raw);
    py::object entries = DictItem(result, "tools");
    if (entries && !entries.is_none()) {
      co_await CheckToolEntries(entries);
      Py_ssize_t end = PyList_GET_SIZE(tools.ptr());
      if (PyList_SetSlice(tools.ptr(), end, end, entries.ptr()) < 0) throw py::error_already_set();
    }
    py::object next = DictItem(result, "nextCursor");
    if (!next || !qo::py::Truthy(next)) co_return tools;
    if (!PyUnicode_Check(next.ptr())) RaiseMalformed("a tools/list \"nextCursor\"", "a string", next);
    int known = PySet_Contains(seen.ptr(), next.ptr());
    if (known < 0) throw py::error_already_set();
    if (known == 1) {
      py::object cut = qo::py::Steal(PySequence_GetSlice(next.ptr(), 0, 200));
      if (!cut) throw py::error_already_set();
      qo::mod::tools::mcp::RaiseMCPError("mcp server repeated a tools/list cursor",
                                         qo::mod::errors::Details("cursor", cut, "pages", py::len(seen)));
    }
    if (PySet_Add(seen.ptr(), next.ptr()) < 0) throw py::error_already_set();
    cursor = next;
  }
  qo::mod::tools::mcp::RaiseMCPError("mcp server paginated tools/list past the page limit",
                                     qo::mod::errors::Details("max_pages", kMaxToolListPages));
}

Task<> ToolsCall(py::object self, py::object name, py::object arguments) {
  RequireInitialized(self);
  py::dict params;
  params["name"] = name;
  params["arguments"] = arguments;
  py::object raw = co_await Request(self, py::str("tools/call"), params, !S(self).closed);
  py::dict result = ResultObject(raw);
  py::object is_error = DictItem(result, "isError");
  if (is_error && qo::py::Truthy(is_error)) {
    py::str reason = co_await JoinedTextSliced(result);
    qo::py::ThrowException(MCPToolErrorClass()(name, reason));
  }
  py::object structured = DictItem(result, "structuredContent");
  if (structured && !structured.is_none()) co_return structured;
  py::str text = co_await JoinedTextSliced(result);
  co_return text;
}

Task<> Ping(py::object self) {
  RequireInitialized(self);
  co_await Request(self, py::str("ping"), py::none(), !S(self).closed);
  co_return py::bool_(true);
}

Task<> Close(py::object self) {
  if (S(self).closed) co_return py::none();
  S(self).closed = true;
  co_await qo::py::Await(Transport(self).attr("close")());
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::tools::mcp::session

namespace qo::modules {

void BindToolsMcpSession(py::module_& m) {
  using namespace ::qo::mod::tools::mcp::session;
  m.doc() = "MCPSession: the client end of one Model Context Protocol connection (JSON-RPC 2.0).";
  m.attr("PROTOCOL_VERSION") = kProtocolVersion;
  m.attr("MAX_SERVER_REQUESTS_ANSWERED_PER_ROUND_TRIP") = kMaxServerRequests;
  m.attr("MAX_TOOL_LIST_PAGES") = kMaxToolListPages;
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<Session> cls(m, "MCPSession",
                          "The client end of one MCP connection over a transport (`start`, `send`, `receive`, "
                          "`close`). Requests go one at a time, each under the session's `timeout` in seconds (inf: no limit; "
                          "NaN, 0 and negative values are refused with ValueError).",
                          qo::py::GcMembers<Session, &Session::transport, &Session::server_protocol_version>());
  cls.def(py::init([](py::object transport, py::object timeout) {
            Session s;
            s.transport = std::move(transport);
            s.timeout = qo::py::ReadTime(timeout, "MCPSession timeout", {.negative_ok = true}).value();
            // A limit of zero or less would fail every request before it could be answered.
            if (!(s.timeout > 0)) {
              qo::py::RaiseBuiltin(PyExc_ValueError, "MCPSession timeout must be greater than 0 (inf for no limit), not " +
                                                         qo::py::Repr(py::float_(s.timeout)));
            }
            s.lock = std::make_shared<qo::py::AsyncLock>();
            return s;
          }),
          py::arg("transport"), py::arg("timeout") = 30.0);
  cls.def_property_readonly("closed", [](const Session& s) { return s.closed; },
                            "True from the first close() on.");
  cls.def_property_readonly("_transport", [](const Session& s) { return s.transport; });
  cls.def_property_readonly("_timeout", [](const Session& s) { return s.timeout; });
  cls.def_property_readonly("_next_id", [](const Session& s) { return s.next_id; });
  cls.def_property_readonly("_initialized", [](const Session& s) { return s.initialized; });
  cls.def_property_readonly("_closed", [](const Session& s) { return s.closed; });
  cls.def_property_readonly(
      "server_protocol_version",
      [](const Session& s) -> py::object {
        if (!s.server_protocol_version) {
          qo::py::RaiseBuiltin(PyExc_AttributeError, "'MCPSession' object has no attribute 'server_protocol_version'");
        }
        return s.server_protocol_version;
      },
      "The protocol version the server answered in the handshake (absent before it).");
  cls.def("_require_initialized", [](py::handle self) { RequireInitialized(self); });
  qo::py::DefAsync(cls, "initialize", [](py::object self) { return Initialize(self); }, "self",
                   "Performs the MCP handshake (starts the transport; closes it again when the handshake fails). "
                   "A second call after a successful one does nothing.");
  qo::py::DefAsync(cls, "tools_list", [](py::object self) { return ToolsList(self); }, "self",
                   "Every tool the server lists, page by page, each entry as the server sent it.");
  qo::py::DefAsync(cls, "tools_call",
                   [](py::object self, py::object name, py::object arguments) { return ToolsCall(self, name, arguments); },
                   "self, name, arguments",
                   "Calls one tool: its structured content when present, else the joined text of its text parts. "
                   "Raises MCPToolError when the server marks the result as an error.");
  qo::py::DefAsync(cls, "ping", [](py::object self) { return Ping(self); }, "self", "Pings the server; true.");
  qo::py::DefAsync(cls, "close", [](py::object self) { return Close(self); }, "self",
                   "Marks the session closed and closes the transport (once).");
  qo::py::DefAsync(cls, "_request",
                   [](py::object self, py::object method, py::object params) {
                     return Request(self, py::str(method), params, !S(self).closed);
                   },
                   "self, method, params", "One request under the lock and the time-out: the reply's result.");
  m.def("_client_version", [] { return ClientVersion(); }, "The installed distribution's version, \"0\" without one.");
  m.def("_joined_text", [](py::handle result) { return JoinedText(result); }, py::arg("result"),
        "The text parts of a tools/call result, joined with nothing between them.");
  m.attr("__all__") = py::list(py::make_tuple("MCPSession", "PROTOCOL_VERSION", "MAX_TOOL_LIST_PAGES",
                                              "MAX_SERVER_REQUESTS_ANSWERED_PER_ROUND_TRIP"));
}

}  // namespace qo::modules
