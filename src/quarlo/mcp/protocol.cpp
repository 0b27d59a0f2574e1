// quarlo.mcp.protocol: the older MCP client. MCPClient speaks JSON-RPC 2.0 with protocol version
// "2024-11-05" over an MCPTransport, performs the handshake before its first listing or call, and
// implements MCPServer. Its MCPError is a runtime error outside the product's error hierarchy.
//
// Overlapping requests on one client are serialised by the client's own asyncio lock, so no
// caller reads (and discards) another caller's answer. A message with a "method" is the server's
// own request or notification, never an answer: "ping" is answered, any other request gets -32601,
// and the client waits on for its answer (the loop the newer client shares, AwaitReply of
// quarlo/tools/mcp/transport.hpp), reading on while the answers go out. A call that the client's
// close overtakes fails as closed under it ("MCP server closed the connection (EOF): the client was
// closed while ..."), whatever the closed transport then met.
//
// Concurrency: event-loop thread, GIL held.
#include <cstdint>
#include <functional>
#include <memory>

#include "bridge/bridge.hpp"
#include "quarlo/mcp/protocol.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "lib/text/utf8.hpp"
#include "quarlo/interfaces/ai/mcp.hpp"
#include "quarlo/tools/mcp/transport.hpp"

namespace qo::mod::mcp::protocol {
namespace py = pybind11;
using qo::py::Task;
namespace {

constexpr const char* kDefaultProtocolVersion = "2024-11-05";


py::object MakeError(py::object code, py::object message, py::object data) {
  return qo::mod::mcp::MakeLegacyMCPError(std::move(code), std::move(message), std::move(data));
}

struct ClientState {
  py::object transport, client_name, client_version, protocol_version;
  int64_t id = 0;
  bool initialized = false;
  py::object server_info;  // null: none
  std::uint64_t closes = 0;  // close() calls so far: an operation that sees one more than it began with was overtaken
  std::shared_ptr<qo::py::AsyncLock> lock;
  std::shared_ptr<qo::mod::tools::mcp::AnswerOutbox> outbox = std::make_shared<qo::mod::tools::mcp::AnswerOutbox>();
};

ClientState& S(py::handle self) { return qo::py::State<ClientState>(self); }

py::object Transport(py::handle self) {
  py::object t = S(self).transport;
  if (!t) qo::py::RaiseBuiltin(PyExc_RuntimeError, "MCPClient transport is gone (the object is being collected)");
  return t;
}

using qo::py::DictItem;

py::object Params(py::handle params) {
  if (!params.is_none() && PyDict_Check(params.ptr()) && PyDict_Size(params.ptr()) > 0) {
    return py::reinterpret_borrow<py::object>(params);
  }
  if (!params.is_none() && !PyDict_Check(params.ptr()) && qo::py::Truthy(params)) {
    return py::reinterpret_borrow<py::object>(params);
  }
  return py::dict();
}

// "request 'tools/list' (id 2)", for the errors about the answer to one.
std::string RequestWords(const py::dict& request, int64_t id) {
  py::object method = DictItem(request, "method");
  return "request '" + (method ? qo::py::Str(method) : std::string("None")) + "' (id " + std::to_string(id) + ")";
}

[[noreturn]] void RaiseAbout(const std::string& text, py::handle message) {
  py::dict data;
  data["message"] = qo::mod::tools::mcp::MessageExcerpt(message);
  qo::py::ThrowException(MakeError(py::none(), py::str(text), data));
}

// The refusal of `what` (a request, or the handshake's notification) that the client's close overtook:
// the connection was closed under it, by this client, so whatever the transport then met (a line the
// stop cut short, the end of the output, a closed input) is not told as the server's fault; that
// failure, when there was one, is the cause.
[[noreturn]] void RaiseClosedUnder(const std::string& what, py::handle cause) {
  py::object error = MakeError(py::none(),
                               py::str("MCP server closed the connection (EOF): the client was closed while " + what +
                                       " was in flight"),
                               py::none());
  if (cause) PyException_SetCause(error.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
  qo::py::ThrowException(error);
}

// A client closed since an operation began with `closes` close() calls behind it.
bool ClosedSince(py::handle self, std::uint64_t closes) { return S(self).closes != closes; }

Task<> RequestLocked(py::object transport, std::shared_ptr<qo::mod::tools::mcp::AnswerOutbox> outbox, int64_t id,
                     py::dict request, std::function<void()> before_receive) {
  // Answers still going out to the server's requests go first: one send at a time, and a failed one
  // is this request's.
  co_await qo::mod::tools::mcp::AnswersSent(outbox, true);
  before_receive();  // nor is a request sent that a close overtook meanwhile
  std::function<bool(const py::bytes&)> write_now = qo::mod::mcp::LegacyStdioWriteNow(transport);
  // Over the package's stdio transport the request is handed to the pipe without a wait for the
  // server to read it: the reading starts at once, so a server still writing when the request comes
  // is read on (its answer comes only once it has read the request).
  bool written = false;
  if (write_now) {
    std::string text = co_await qo::mod::tools::mcp::MessageLine(request);
    py::bytes line = co_await qo::mod::tools::mcp::LineBytes(std::move(text));
    written = write_now(line);
  }
  if (!written) co_await qo::py::Await(transport.attr("send")(request));
  qo::mod::tools::mcp::ReplyWait wait;
  wait.transport = transport;
  wait.outbox = outbox;
  wait.write_now = write_now;
  wait.id_matches = [id](py::handle got) {
    return got && !PyBool_Check(got.ptr()) && qo::py::Equal(got, py::int_(id));
  };
  wait.refuse_own_request = [request, id](const py::dict& echoed) {
    RaiseAbout("MCP server sent back the client's own " + RequestWords(request, id) +
                   " instead of answering it: the command repeats what it is sent (or its output is routed "
                   "back to its input) and is not an MCP server",
               echoed);
  };
  wait.before_receive = std::move(before_receive);
  py::dict message = co_await qo::mod::tools::mcp::AwaitReply(std::move(wait), id, DictItem(request, "method"));
  py::object error = DictItem(message, "error");
  if (error) {
    if (!qo::py::Truthy(error)) error = py::dict();
    if (!PyDict_Check(error.ptr())) {
      qo::py::ThrowException(MakeError(py::none(), py::str("malformed error member: " + qo::text::Excerpt(qo::py::Repr(error), 200)),
                                       error));
    }
    py::object code = DictItem(error, "code");
    py::object text = DictItem(error, "message");
    py::object data = DictItem(error, "data");
    qo::py::ThrowException(MakeError(code ? code : py::none(), text ? text : py::str(""),
                                     data ? data : py::none()));
  }
  py::object result = DictItem(message, "result");
  if (!result) RaiseAbout("MCP server answered " + RequestWords(request, id) + " with neither a result nor an error", message);
  if (PyDict_Check(result.ptr())) co_return result;
  co_return py::dict();
}

// One request of an operation that began with `closes` close() calls behind it: a close since then
// ends it with RaiseClosedUnder, before its send, before each receive, or in place of the transport's
// failure.
Task<> Request(py::object self, py::object method, py::object params, std::uint64_t closes) {
  ClientState& s = S(self);
  int64_t id = ++s.id;
  std::shared_ptr<qo::py::AsyncLock> lock = s.lock;
  std::shared_ptr<qo::mod::tools::mcp::AnswerOutbox> outbox = s.outbox;
  py::dict request = qo::mod::tools::mcp::RequestMessage(id, method, Params(params));
  py::object transport = Transport(self);
  co_await lock->Acquire();
  qo::py::LockGuard guard(*lock);
  auto refused = std::make_shared<bool>(false);  // the exchange refused to go on after the close
  auto before_receive = [self, closes, request, id, refused] {
    if (!ClosedSince(self, closes)) return;
    *refused = true;
    RaiseClosedUnder(RequestWords(request, id), py::handle());
  };
  before_receive();
  py::object result;
  py::object closed_under;
  try {
    result = co_await RequestLocked(transport, outbox, id, request, before_receive);
  } catch (py::error_already_set& e) {
    if (*refused || !qo::py::IsOrdinary(e) || !ClosedSince(self, closes)) throw;
    closed_under = e.value();
  }
  if (closed_under) RaiseClosedUnder(RequestWords(request, id), closed_under);
  co_return result;
}

Task<> Notify(py::object self, py::object method, py::object params, std::uint64_t closes) {
  py::dict note = qo::mod::tools::mcp::NotificationMessage(method, Params(params));
  const std::string what = "the '" + qo::py::Str(method) + "' notification";
  if (ClosedSince(self, closes)) RaiseClosedUnder(what, py::handle());
  py::object closed_under;
  try {
    co_await qo::py::Await(Transport(self).attr("send")(note));
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || !ClosedSince(self, closes)) throw;
    closed_under = e.value();
  }
  if (closed_under) RaiseClosedUnder(what, closed_under);
  co_return py::none();
}

Task<> Initialize(py::object self, std::uint64_t closes) {
  ClientState& s = S(self);
  py::dict info;
  info["name"] = s.client_name;
  info["version"] = s.client_version;
  py::dict params;
  params["protocolVersion"] = s.protocol_version;
  params["capabilities"] = py::dict();
  params["clientInfo"] = info;
  py::object result = co_await Request(self, py::str("initialize"), params, closes);
  py::object server_info = DictItem(result, "serverInfo");
  S(self).server_info = (server_info && PyDict_Check(server_info.ptr())) ? server_info : py::object();
  co_await Notify(self, py::str("notifications/initialized"), py::none(), closes);
  S(self).initialized = true;
  co_return result;
}

Task<> EnsureInitialized(py::object self, std::uint64_t closes) {
  if (!S(self).initialized) co_await Initialize(self, closes);
  co_return py::none();
}

Task<> ListTools(py::object self) {
  const std::uint64_t closes = S(self).closes;
  co_await EnsureInitialized(self, closes);
  py::object result = co_await Request(self, py::str("tools/list"), py::none(), closes);
  py::object tools = DictItem(result, "tools");
  if (tools && PyList_Check(tools.ptr())) co_return py::list(tools);
  co_return py::list();
}

Task<> CallTool(py::object self, py::object name, py::object arguments) {
  const std::uint64_t closes = S(self).closes;
  co_await EnsureInitialized(self, closes);
  py::dict params;
  params["name"] = name;
  params["arguments"] = arguments;
  py::object result = co_await Request(self, py::str("tools/call"), params, closes);
  co_return result;
}

Task<> TransportCall(py::object self, const char* op) {
  co_await qo::py::Await(Transport(self).attr(op)());
  co_return py::none();
}

// close(): the operations in flight are overtaken (see RaiseClosedUnder), and the answers owed to the
// server's requests over the connection closed are not sent on the next one.
Task<> Close(py::object self) {
  ClientState& s = S(self);
  ++s.closes;
  s.outbox->queued.clear();
  s.outbox->failure = py::object();
  co_await qo::py::Await(Transport(self).attr("close")());
  co_return py::none();
}

Task<> NoOp(py::object) { co_return py::none(); }

}  // namespace
}  // namespace qo::mod::mcp::protocol

namespace qo::mod::mcp {

py::handle LegacyMCPErrorClass() {
  return qo::py::Imported(qo::py::ImportName::kLegacyMCPError);
}

py::handle LegacyMCPTransportClass() {
  return qo::py::Imported(qo::py::ImportName::kMCPTransport);
}

py::object MakeLegacyMCPError(py::object code, py::object message, py::object data) {
  return py::reinterpret_borrow<py::object>(LegacyMCPErrorClass())(code, message, data);
}

}  // namespace qo::mod::mcp

namespace qo::modules {

void BindMcpProtocol(py::module_& m) {
  using namespace ::qo::mod::mcp::protocol;
  m.doc() = "The older MCP client (protocol version \"2024-11-05\"): MCPClient, MCPTransport and MCPError.";
  m.attr("DEFAULT_PROTOCOL_VERSION") = kDefaultProtocolVersion;

  py::object error = qo::py::DefineException(m, "MCPError", PyExc_RuntimeError,
                                             "A failure of the older MCP client: `code` (the JSON-RPC code or None), "
                                             "`message` and `data`.");
  qo::py::DefMethod(
      error, "__init__",
      [](py::handle self, py::object code, py::object message, py::object data) {
        std::string text = "MCP error " + (code.is_none() ? std::string("None") : qo::py::Str(code)) + ": " +
                           qo::py::Str(message);
        py::handle(PyExc_RuntimeError).attr("__init__")(self, py::str(text));
        py::setattr(self, "code", code);
        py::setattr(self, "message", message);
        py::setattr(self, "data", data);
      },
      py::arg("code"), py::arg("message"), py::arg("data") = py::none());

  py::object transport = qo::py::MakeAbstractClass(
      m, "MCPTransport", "The channel of the older MCP client: send and receive whole message objects.");
  qo::py::AbstractAsyncMethod(transport, "send", "self, message", "Delivers one message object to the server.");
  qo::py::AbstractAsyncMethod(transport, "receive", "self", "The next message object from the server.");
  qo::py::DefAsync(transport, "start", [](py::object self) { return NoOp(self); }, "self",
                   "Makes the transport ready (by default nothing).");
  qo::py::DefAsync(transport, "close", [](py::object self) { return NoOp(self); }, "self",
                   "Releases what start acquired (by default nothing).");
  qo::py::FinishAbstractClass(transport);

  py::object server = py::reinterpret_borrow<py::object>(qo::mod::interfaces::ai::mcp::MCPServerClass());
  py::object cls =
      qo::py::MakeStateClass<ClientState, &ClientState::transport, &ClientState::client_name,
                             &ClientState::client_version, &ClientState::protocol_version, &ClientState::server_info>(
          m, "MCPClient",
          "The older MCP client over an MCPTransport: start(), then list_tools() / call_tool() (the first performs the "
          "handshake), then close(). It sets no time-out of its own: bound a call with asyncio.wait_for(). A call "
          "cancelled that way ends its exchange (a later call is not held up, and the late answer is discarded), and "
          "close() then ends the server's process.",
          py::make_tuple(server));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::handle self, py::object transport, py::object client_name, py::object client_version,
         py::object protocol_version) {
        ClientState s;
        s.transport = std::move(transport);
        s.client_name = std::move(client_name);
        s.client_version = std::move(client_version);
        s.protocol_version = std::move(protocol_version);
        s.lock = std::make_shared<qo::py::AsyncLock>();
        qo::py::InitState(self, std::move(s));
      },
      py::arg("transport"), py::kw_only(), py::arg("client_name") = "quarlo", py::arg("client_version") = "1.0.0",
      py::arg("protocol_version") = kDefaultProtocolVersion);
  qo::py::DefPlainProperty(cls, "server_info", py::cpp_function([](py::handle self) -> py::object {
                             py::object info = S(self).server_info;
                             return info ? info : py::none();
                           }, py::name("server_info")),
                           "The server's description from the last handshake, or None.");
  qo::py::DefStateProperty(cls, "_transport", &ClientState::transport, "The channel to the server.");
  qo::py::DefStateProperty(cls, "_client_name", &ClientState::client_name, "Sent as the client's name.");
  qo::py::DefStateProperty(cls, "_client_version", &ClientState::client_version, "Sent as the client's version.");
  qo::py::DefStateProperty(cls, "_protocol_version", &ClientState::protocol_version, "The requested version.");
  qo::py::DefStateProperty<ClientState>(cls, "_id", [](const ClientState& s) { return py::int_(s.id); },
                                        "The id of the last request sent.");
  qo::py::DefStateProperty<ClientState>(cls, "_initialized", [](const ClientState& s) { return py::bool_(s.initialized); },
                                        "Whether a handshake has completed.");
  qo::py::DefAsync(cls, "start", [](py::object self) { return TransportCall(self, "start"); }, "self",
                   "Starts the transport (no handshake).");
  qo::py::DefAsync(cls, "close", [](py::object self) { return Close(self); }, "self",
                   "Closes the transport; a call in flight fails as closed under it.");
  qo::py::DefAsync(cls, "_request",
                   [](py::object self, py::object method, py::object params) {
                     return Request(self, method, params, S(self).closes);
                   },
                   "self, method, params=None", "One request: the answer's result object.");
  qo::py::DefAsync(cls, "_notify",
                   [](py::object self, py::object method, py::object params) {
                     return Notify(self, method, params, S(self).closes);
                   },
                   "self, method, params=None", "One notification.");
  qo::py::DefAsync(cls, "initialize", [](py::object self) { return Initialize(self, S(self).closes); }, "self",
                   "Performs the handshake; the server's initialize result.");
  qo::py::DefAsync(cls, "_ensure_initialized",
                   [](py::object self) { return EnsureInitialized(self, S(self).closes); }, "self",
                   "Performs the handshake unless one has completed.");
  qo::py::DefAsync(cls, "list_tools", [](py::object self) { return ListTools(self); }, "self",
                   "The server's tools (one tools/list request).");
  qo::py::DefAsync(cls, "call_tool",
                   [](py::object self, py::object name, py::object arguments) { return CallTool(self, name, arguments); },
                   "self, name, arguments", "The tools/call result object.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("DEFAULT_PROTOCOL_VERSION", "MCPClient", "MCPError", "MCPTransport"));
}

}  // namespace qo::modules
