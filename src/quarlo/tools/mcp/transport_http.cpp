// HTTPTransport of quarlo.tools.mcp.transport: MCP over streamable HTTP. Every message is one POST
// to the endpoint; the answer (one JSON body or a server-sent-event stream) is read whole and its
// messages are queued for `receive`. The server's "Mcp-Session-Id" is sent back on later requests,
// and `close` ends the server session with a DELETE. Exchanges run on the HTTP client's I/O thread;
// a long answer is read into Python values a piece at a time between passes of the loop (its
// events split, and a faulty text explained, on a worker thread).
//
// Concurrency: event-loop thread, GIL held.
#include <strings.h>

#include <deque>
#include <memory>
#include <vector>

#include "bridge/json_tape.hpp"
#include "bridge/names.hpp"
#include "lib/mcp/jsonrpc.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "quarlo/tools/mcp/errors.hpp"
#include "quarlo/tools/mcp/transport.hpp"

namespace qo::mod::tools::mcp::transport_http {
namespace py = pybind11;
using qo::py::Task;
namespace {

constexpr const char* kLogger = "quarlo.tools.mcp.transport";
constexpr double kCloseGraceSeconds = 3.0;
constexpr size_t kParseOnWorkerBytes = 256 * 1024;

// The POSTs and receives of one start, up to its close, which aborts the POSTs still in flight and
// wakes the receives still waiting: a close ends them at once, as closed under them, rather than
// leaving them to the server (whose answer, once the close has ended its session, could only be a
// fault) or to a reply no POST will bring. A waiting receive is woken by `marker` put on the inbox
// (a tuple, which no JSON text reads as), one for each.
struct Exchanges {
  bool closed = false;
  std::vector<std::weak_ptr<qo::http::AbortSignal>> in_flight;
  int waiting = 0;  // receives waiting on the inbox
  py::object marker = py::make_tuple(py::str("closed"));
};

struct Http {
  std::string url;
  qo::http::Headers headers;
  std::optional<double> timeout;
  std::shared_ptr<qo::http::Client> client;
  std::shared_ptr<Exchanges> exchanges;  // the current start's (null: not started)
  std::string session_id;
  py::object inbox;           // asyncio.Queue
  std::shared_ptr<qo::py::AsyncLock> queueing;  // held while one answer's messages enter the inbox
  py::object client_factory;  // null or None: absent
};

Http& S(py::handle self) { return qo::py::Self<Http>(self); }

py::object Inbox(py::handle self) {
  Http& s = S(self);
  if (!s.inbox) s.inbox = qo::py::Imported(qo::py::ImportName::kAsyncioQueue)();
  return s.inbox;
}

qo::http::Headers RequestHeaders(const Http& s) {
  qo::http::Headers out = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
  auto put = [&out](const std::string& name, const std::string& value) {
    for (auto& [n, v] : out) {
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) {
        v = value;
        return;
      }
    }
    out.emplace_back(name, value);
  };
  for (const auto& [n, v] : s.headers) put(n, v);
  if (!s.session_id.empty()) put("Mcp-Session-Id", s.session_id);
  return out;
}

py::object Cut(std::string_view text, Py_ssize_t chars) {
  py::str decoded = qo::py::DecodeLenient(text.substr(0, static_cast<size_t>(chars) * 4));
  py::object cut = qo::py::Steal(PySequence_GetSlice(decoded.ptr(), 0, chars));
  return cut;
}

// One JSON text of an answer (the body, or an event's payload), read as json.loads reads it, or
// how it failed.
struct TextRead {
  std::optional<py::object> value;
  bool too_deep = false;  // it nests deeper than the reader takes
  std::string error;      // the reader's explanation of a text that is not JSON
  py::object refused;     // json.loads's ValueError for an integer of more digits than the interpreter converts
};

// The text is read by the JSON reader's fast branch, a long one a piece at a time between passes of
// the loop; what the branch leaves (faults only) goes to the general reader, which names the fault,
// on a worker thread when the text is long.
Task<TextRead> ReadText(std::shared_ptr<const std::string> text) {
  constexpr qo::py::JsonReadOptions kAnswer{.skip_byte_order_mark = true, .raise_value_errors = true};
  TextRead out;
  try {
    if (qo::py::ReadsJsonInOneStep(text->size())) {
      out.value = qo::py::ReadJsonFast(*text, kAnswer);
    } else {
      out.value = co_await qo::py::ReadJsonSliced(text, kAnswer);
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    out.refused = e.value();
  }
  if (out.value || out.refused) co_return out;
  qo::mcp::ParsedMessage parsed;
  if (text->size() < kParseOnWorkerBytes) {
    parsed = qo::mcp::ParseMessage(*text);
  } else {
    auto job = [text] { return qo::mcp::ParseMessage(*text); };
    parsed = co_await qo::py::ToThread(job);
  }
  if (parsed.status == qo::mcp::ParseStatus::kSyntaxError || parsed.status == qo::mcp::ParseStatus::kTooDeep) {
    out.too_deep = parsed.status == qo::mcp::ParseStatus::kTooDeep;
    out.error = std::move(parsed.error);
    co_return out;
  }
  out.value = MessageValue(parsed.value, out.refused);
  co_return out;
}

// The payloads of an event-stream body, split on a worker thread when the body is long.
Task<std::vector<std::string>> Payloads(std::shared_ptr<const std::string> body) {
  if (body->size() < kParseOnWorkerBytes) co_return qo::mcp::SsePayloads(*body);
  auto job = [body] { return qo::mcp::SsePayloads(*body); };
  std::vector<std::string> payloads = co_await qo::py::ToThread(job);
  co_return payloads;
}

Task<> Start(py::object self) {
  Http& s = S(self);
  if (s.client) co_return py::none();
  if (s.client_factory && !s.client_factory.is_none()) {
    // The exchanges run on quarlo's own HTTP client (libcurl, off the event loop); a Python client
    // object could not carry them, and quietly ignoring the factory would send with settings the
    // application did not choose.
    RaiseMCPError("HTTPTransport cannot use client_factory (" + qo::py::Repr(s.client_factory) +
                      "): it sends over quarlo's built-in HTTP client, not a Python one; leave client_factory "
                      "None and pass headers and timeout to HTTPTransport instead",
                  py::dict(), false);
  }
  s.client = std::make_shared<qo::http::Client>();
  s.exchanges = std::make_shared<Exchanges>();
  co_return py::none();
}

Task<> Send(py::object self, py::object message) {
  Http& s = S(self);
  if (!s.client) RaiseMCPError("http transport not started");
  std::shared_ptr<qo::http::Client> client = s.client;
  std::shared_ptr<Exchanges> exchanges = s.exchanges;
  qo::http::Request request;
  request.method = "POST";
  request.url = s.url;
  request.headers = RequestHeaders(s);
  std::string line = co_await MessageLine(message);
  line.pop_back();  // the line feed
  request.body = std::move(line);
  request.timeout_seconds = s.timeout ? *s.timeout : 0.0;
  request.abort = std::make_shared<qo::http::AbortSignal>();
  std::optional<double> timeout = s.timeout;
  std::string url = s.url;
  bool is_request = PyDict_Check(message.ptr()) && PyDict_GetItemString(message.ptr(), "id") != nullptr;
  qo::http::AbortOnExit abort_on_exit(request.abort);
  std::erase_if(exchanges->in_flight, [](const auto& signal) { return signal.expired(); });
  exchanges->in_flight.push_back(request.abort);
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  co_await qo::mod::http::StartSend(client, request, sent);
  abort_on_exit.Release();
  if (sent->error && exchanges->closed) {
    RaiseMCPError("mcp http transport closed while the request was in flight (close() was called)",
                  qo::mod::errors::Details("url", py::str(url)), false);
  }
  if (sent->error) {
    const qo::http::Error& e = *sent->error;
    if (e.kind() == qo::http::ErrorKind::kStatus) {
      RaiseMCPError("mcp http " + std::to_string(e.status()) + " from server",
                    qo::mod::errors::Details("body", Cut(e.body(), 500)));
    }
    if (e.kind() == qo::http::ErrorKind::kTimeout) {
      // The client cannot tell a connect time-out from a read time-out: the message may have
      // reached the server, so the failure is not retryable.
      py::object cause = qo::mod::http::HttpErrorObject(e);
      std::string shown = timeout ? qo::py::Str(py::float_(*timeout)) : std::string("None");
      RaiseMCPError("mcp http request timed out after " + shown + "s",
                    qo::mod::errors::Details("url", py::str(url), "kind", py::str("ReadTimeout")), false, cause);
    }
    qo::mod::http::RaiseHttpError(e);
  }
  qo::http::Response& response = *sent->response;
  std::string_view session_id = response.Header("mcp-session-id");
  if (!session_id.empty()) S(self).session_id = std::string(session_id);
  if (!is_request) co_return py::none();
  bool event_stream = response.Header("content-type").substr(0, 17) == "text/event-stream";
  auto body = std::make_shared<const std::string>(std::move(response.body));
  // Every message of the answer is read before any is queued: they enter the inbox together, in
  // body order, whatever another send queues meanwhile. Those before a payload that fails stay
  // queued; the payloads after it are not read.
  std::vector<std::shared_ptr<const std::string>> texts;
  if (event_stream) {
    std::vector<std::string> payloads = co_await Payloads(body);
    for (std::string& payload : payloads) texts.push_back(std::make_shared<const std::string>(std::move(payload)));
  } else {
    texts.push_back(body);
  }
  std::vector<py::object> values;
  TextRead failed;
  std::shared_ptr<const std::string> failed_text;
  // A stream of many short events is read, and queued, a stretch at a time between passes of the loop.
  qo::py::LoopSlicer slicer;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) co_await slicer.Pass();
    const std::shared_ptr<const std::string>& text = texts[i];
    TextRead read = co_await ReadText(text);
    if (!read.value) {
      failed = std::move(read);
      failed_text = text;
      break;
    }
    values.push_back(std::move(*read.value));
  }
  py::object inbox = Inbox(self);
  {
    // The messages of one answer enter the inbox together, whatever another send queues meanwhile.
    if (!S(self).queueing) S(self).queueing = std::make_shared<qo::py::AsyncLock>();
    std::shared_ptr<qo::py::AsyncLock> queueing = S(self).queueing;
    co_await queueing->Acquire();
    qo::py::LockGuard guard(*queueing);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) co_await slicer.Pass();
      inbox.attr("put_nowait")(values[i]);
    }
  }
  if (!failed_text) co_return py::none();
  if (failed.too_deep) {
    py::object cause = py::reinterpret_borrow<py::object>(PyExc_RecursionError)(py::str(failed.error));
    RaiseMCPError(kTooDeep, qo::mod::errors::Details("body", Cut(*body, 200)), true, cause);
  }
  py::object cause = failed.refused;
  if (!cause) cause = py::reinterpret_borrow<py::object>(PyExc_ValueError)(py::str(failed.error));
  if (event_stream) {
    RaiseMCPError("mcp server sent non-JSON SSE data", qo::mod::errors::Details("payload", Cut(*failed_text, 200)),
                  true, cause);
  }
  RaiseMCPError("mcp server sent a non-JSON body", qo::mod::errors::Details("body", Cut(*body, 200)), true, cause);
}

Task<> Receive(py::object self) {
  py::object inbox = Inbox(self);
  std::shared_ptr<Exchanges> exchanges = S(self).exchanges;  // null: not started
  for (;;) {
    py::object got;
    // own number: the inbox's size
    if (py::cast<Py_ssize_t>(inbox.attr("qsize")()) > 0) {
      got = inbox.attr("get_nowait")();
    } else {
      struct Waiting {
        Exchanges* of;
        explicit Waiting(Exchanges* e) : of(e) { if (of != nullptr) ++of->waiting; }
        ~Waiting() { if (of != nullptr) --of->waiting; }
      } waiting(exchanges.get());
      got = co_await qo::py::Await(inbox.attr("get")());
    }
    if (!PyTuple_CheckExact(got.ptr())) co_return got;
    if (exchanges && got.is(exchanges->marker)) {
      RaiseMCPError("mcp http transport closed while a receive waited (close() was called)", py::dict(), false);
    }
    // A marker for a receive that the close found waiting and that was cancelled since: passed over.
  }
}

Task<> Close(py::object self) {
  Http& s = S(self);
  std::shared_ptr<qo::http::Client> client = std::move(s.client);
  s.client.reset();
  if (!client) co_return py::none();
  if (std::shared_ptr<Exchanges> exchanges = std::move(s.exchanges)) {
    exchanges->closed = true;
    for (const auto& held : exchanges->in_flight) {
      if (std::shared_ptr<qo::http::AbortSignal> signal = held.lock()) signal->Abort();
    }
    for (int i = 0; i < exchanges->waiting; ++i) Inbox(self).attr("put_nowait")(exchanges->marker);
  }
  S(self).exchanges.reset();
  if (!s.session_id.empty()) {
    qo::http::Request request;
    request.method = "DELETE";
    request.url = s.url;
    request.headers = RequestHeaders(s);
    request.timeout_seconds = kCloseGraceSeconds;
    request.abort = std::make_shared<qo::http::AbortSignal>();
    qo::http::AbortOnExit abort_on_exit(request.abort);
    auto sent = std::make_shared<qo::http::AsyncOutcome>();
    py::object failure;
    try {
      co_await qo::mod::http::StartSend(client, request, sent);
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      failure = e.value();
    }
    abort_on_exit.Release();
    if (!failure && sent->error && sent->error->kind() != qo::http::ErrorKind::kStatus) {
      failure = qo::mod::http::HttpErrorObject(*sent->error);
    }
    if (failure) qo::py::LogDebug(kLogger, qo::py::ExcInfo{failure}, "mcp http DELETE on close failed");
  }
  S(self).session_id.clear();
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::tools::mcp::transport_http

namespace qo::modules {

void BindToolsMcpTransportHttp(py::module_& m) {
  using namespace ::qo::mod::tools::mcp::transport_http;
  py::class_<Http> cls(m, "HTTPTransport",
                       "Reaches an MCP server over streamable HTTP: each message is one POST, answered with JSON or "
                       "server-sent events; the server's Mcp-Session-Id is kept and ended with a DELETE on close. `timeout` "
                       "(seconds) bounds connecting and each wait for data; None and inf set no limit; 0 or less and NaN "
                       "are refused (ValueError).",
                       qo::py::GcMembers<Http, &Http::inbox, &Http::client_factory>());
  cls.def(py::init([](std::string url, py::object headers, py::object timeout) {
            Http s;
            s.url = std::move(url);
            if (!headers.is_none()) {
              for (auto item : qo::py::DictCopy(headers)) {
                std::string name = qo::py::Utf8Strict(item.first, "header name");
                std::string value = qo::py::Utf8Strict(item.second, "header value");
                s.headers.emplace_back(std::move(name), std::move(value));
              }
            }
            if (!timeout.is_none()) {
              s.timeout = qo::py::ReadTime(timeout, "HTTPTransport timeout", {.negative_ok = true});
              // The HTTP client reads a limit of 0 or less as none at all: a caller who wrote one meant
              // something else.
              if (*s.timeout <= 0) {
                qo::py::RaiseBuiltin(PyExc_ValueError, "HTTPTransport timeout must be more than 0 seconds (None or "
                                                       "inf for no limit), got " + qo::py::Repr(timeout));
              }
            }
            return s;
          }),
          py::arg("url"), py::arg("headers") = py::none(), py::kw_only(), py::arg("timeout") = 30.0);
  cls.def_property_readonly("_url", [](const Http& s) { return s.url; });
  cls.def_property_readonly("_headers", [](const Http& s) {
    py::dict d;
    for (const auto& [n, v] : s.headers) d[py::str(n)] = py::str(v);
    return d;
  });
  cls.def_property_readonly("_timeout", [](const Http& s) -> py::object {
    return s.timeout ? py::object(py::float_(*s.timeout)) : py::object(py::none());
  });
  cls.def_property_readonly("_session_id", [](const Http& s) -> py::object {
    return s.session_id.empty() ? py::object(py::none()) : py::object(py::str(s.session_id));
  });
  cls.def_property(
      "client_factory",
      [](const Http& s) -> py::object { return s.client_factory ? s.client_factory : py::none(); },
      [](Http& s, py::object factory) { s.client_factory = std::move(factory); },
      "None. The transport sends over quarlo's built-in HTTP client; start() refuses a factory that is set.");
  cls.def("_request_headers", [](const Http& s) {
    py::dict d;
    for (const auto& [n, v] : RequestHeaders(s)) d[py::str(n)] = py::str(v);
    return d;
  });
  qo::py::DefAsync(cls, "start", [](py::object self) { return Start(self); }, "self",
                   "Creates the HTTP client unless one exists.");
  qo::py::DefAsync(cls, "send", [](py::object self, py::object message) { return Send(self, message); },
                   "self, message", "POSTs the message and queues every message of the answer.");
  qo::py::DefAsync(cls, "receive", [](py::object self) { return Receive(self); }, "self",
                   "The next queued message (waits until there is one).");
  qo::py::DefAsync(cls, "close", [](py::object self) { return Close(self); }, "self",
                   "Ends the server session (DELETE, at most 3 s) when one is known and drops the client.");
}

}  // namespace qo::modules
