// quarlo.tools.mcp.transport: the transports of MCPSession. StdioTransport runs the server as a child
// process and exchanges one JSON message per line over its standard input and output, copying its
// standard error to the debug log from a background task; HTTPTransport (transport_http.cpp) speaks
// streamable HTTP.
//
// The child gets a small allow-list of this process's environment (PATH, HOME, LANG, ...) plus the
// variables the caller passes: API keys and other secrets of the host are not handed to every server.
// Lines are read off the pipe in short steps by the line reader (line_reader.cpp: a piece at a time,
// refused past `max_message_bytes`, a long one joined on a worker), and a long line is read into
// Python values a piece at a time between passes of the loop (or, when it is no message, parsed on a
// worker thread), so the loop is not held. A session's receive passes over a long reply to another
// request than the one it waits for (found by its id on the worker that joins the line) without
// making it into values. A receive cancelled half way through a line, or while a line that ended is
// joined on a worker, leaves what it read for the next one.
// `close` asks the server to terminate and kills it after a grace of 3 seconds. A pipe the server
// closed is told with how the server ended and the last lines of its standard error; a read or a
// write that the transport's own close overtook is told as that close's (the end of the output, or
// a last line the stop cut short, is not the server's fault).
//
// Concurrency: event-loop thread, GIL held. One `receive` at a time; `send` may overlap it.
#include "quarlo/tools/mcp/transport.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bridge/json_tape.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/sliced_drop.hpp"
#include "lib/json/json.hpp"
#include "lib/mcp/jsonrpc.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/tools/mcp/errors.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

py::dict ChildEnvironment(const py::object& extra) {
  py::dict env;
  static constexpr const char* kInheritedVariables[] = {"HOME", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LOGNAME",
                                                        "PATH", "SHELL", "TERM", "TMPDIR", "TZ",     "USER"};
  for (const char* name : kInheritedVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '(') continue;  // bash exported functions start with "()"
    env[name] = qo::py::DecodeLenient(value);
  }
  if (extra && !extra.is_none()) {
    for (auto item : py::reinterpret_borrow<py::dict>(extra)) env[item.first] = item.second;
  }
  return env;
}

namespace {
constexpr std::size_t kLinesPerLook = 32;  // standard-error records logged between two looks at the loop's slice

void LogStderr(std::string_view record, StderrTail& tail) {
  static constexpr const char* kLogger = "quarlo.tools.mcp.transport";
  std::string_view line = qo::mcp::TrimRight(record);
  qo::py::LogDebug(kLogger, "mcp server stderr: %s", qo::py::DecodeLenient(line));
  if (line.empty()) return;
  tail.lines.emplace_back(line.substr(0, kStderrTailBytes));
  if (tail.lines.size() > kStderrTailLines) tail.lines.pop_front();
}

// "status 3", or for a child a signal ended "signal 9 (Killed)".
std::string ExitWords(py::handle returncode) {
  // own number: the child's exit status
  const long long code = py::cast<long long>(returncode);
  if (code >= 0) return "exited with status " + std::to_string(code);
  const char* name = strsignal(static_cast<int>(-code));
  return "was killed by signal " + std::to_string(-code) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

}  // namespace

qo::py::Task<> DrainStderr(py::object proc, int64_t limit, std::shared_ptr<StderrTail> tail) {
  py::object reader = proc.attr("stderr");
  std::string buffer;
  // A read of short lines is thousands of log records: they go out a stretch at a time.
  qo::py::LoopSlicer slicer;
  for (;;) {
    py::object chunk = co_await qo::py::Await(reader.attr("read")(8192));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &size) < 0) throw py::error_already_set();
    if (size == 0) {
      if (!buffer.empty()) LogStderr(buffer, *tail);
      co_return py::none();
    }
    buffer.append(data, static_cast<size_t>(size));
    size_t start = 0;
    for (size_t nl, lines = 0; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      LogStderr(std::string_view(buffer).substr(start, nl - start), *tail);
      if (++lines % kLinesPerLook == 0) co_await slicer.Pass();
    }
    buffer.erase(0, start);
    if (static_cast<int64_t>(buffer.size()) > limit) {
      LogStderr(buffer, *tail);
      buffer.clear();
    }
  }
}

qo::py::Task<ServerGone> AwaitServerGone(py::object proc, py::object stderr_task, std::shared_ptr<StderrTail> tail) {
  const double deadline = qo::telemetry::MonotonicSeconds() + kGoneWaitSeconds;
  if (proc.attr("returncode").is_none()) {
    try {
      co_await qo::py::WaitFor(proc.attr("wait")(), kGoneWaitSeconds);
    } catch (py::error_already_set& e) {
      if (!e.matches(qo::py::TimeoutError())) throw;
    }
  }
  // The reader ends once the child's error stream does; asyncio.wait lets it run on past the bound.
  if (stderr_task && !qo::py::Truthy(stderr_task.attr("done")())) {
    const double left = std::max(deadline - qo::telemetry::MonotonicSeconds(), 0.0);
    py::list waited;
    waited.append(stderr_task);
    co_await qo::py::Await(qo::py::Imported(qo::py::ImportName::kAsyncioWait)(waited, py::arg("timeout") = left));
  }
  ServerGone gone;
  gone.returncode = proc.attr("returncode");
  gone.text = gone.returncode.is_none() ? "the server is still running" : "the server " + ExitWords(gone.returncode);
  if (tail->lines.empty()) {
    gone.text += " and wrote nothing to its standard error";
  } else {
    gone.text += "; the last lines of its standard error:";
    for (const std::string& line : tail->lines) {
      py::str text = qo::py::DecodeLenient(line);
      gone.stderr_lines.append(text);
      gone.text += "\n  " + qo::py::Utf8(text);
    }
  }
  co_return gone;
}

namespace {

// asyncio keeps the error that ends a child's standard input (a broken pipe) in a future of its own,
// which Pythons before 3.11.7 (Debian's 3.11 among them) report as "Future exception was never
// retrieved" unless someone awaits wait_closed(); the send that met the error has raised it already.
// Where the future can be reached, a callback marks its error retrieved.
void MarkStdinErrorRetrieved(py::handle proc) {
  py::object writer = qo::py::AttrOr(proc, "stdin", py::none());
  py::object protocol = writer.is_none() ? py::none() : qo::py::AttrOr(writer, "_protocol", py::none());
  py::object get = protocol.is_none() ? py::none() : qo::py::AttrOr(protocol, "_get_close_waiter", py::none());
  if (get.is_none()) return;
  py::object waiter = get(writer);
  // Future.exception() marks the error retrieved (it is the future's, not a logger's, method).
  py::handle retrieve = qo::py::Once([] {
    return py::cpp_function([](py::handle done) {
      if (!qo::py::Truthy(done.attr("cancelled")())) qo::py::Attr(done, "exception")();
    });
  });
  waiter.attr("add_done_callback")(retrieve);
}

}  // namespace

qo::py::Task<> SpawnServer(py::tuple argv, py::object env, py::object cwd, int64_t limit) {
  py::handle pipe = qo::py::Imported(qo::py::ImportName::kAsyncioSubprocessPIPE);
  py::dict kwargs;
  kwargs["stdin"] = pipe;
  kwargs["stdout"] = pipe;
  kwargs["stderr"] = pipe;
  kwargs["env"] = env;
  kwargs["cwd"] = cwd;
  kwargs["limit"] = limit;
  py::object proc =
      co_await qo::py::Await(qo::py::Imported(qo::py::ImportName::kAsyncioCreateSubprocessExec)(*argv, **kwargs));
  MarkStdinErrorRetrieved(proc);
  co_return proc;
}

py::object DrainStderrInBackground(py::object proc, int64_t limit, std::shared_ptr<StderrTail> tail) {
  return qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture)(
      DrainStderr(std::move(proc), limit, std::move(tail)).ToPython());
}

qo::py::Task<> AwaitExitOrKill(py::object proc, double grace) {
  bool timed_out = false;
  try {
    co_await qo::py::WaitFor(proc.attr("wait")(), grace);
  } catch (py::error_already_set& e) {
    if (!e.matches(qo::py::TimeoutError())) throw;
    timed_out = true;
  }
  if (timed_out) {
    try {
      proc.attr("kill")();
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ProcessLookupError)) throw;
    }
    co_await qo::py::Await(proc.attr("wait")());
  }
  co_return py::none();
}

void CloseChildTransport(py::handle proc) {
  py::object transport = qo::py::AttrOr(proc, "_transport", py::none());
  if (!transport.is_none()) transport.attr("close")();
}

py::dict RequestMessage(int64_t id, py::handle method, py::handle params) {
  py::dict message;
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  if (params) message["params"] = params;
  return message;
}

py::dict NotificationMessage(py::handle method, py::handle params) {
  py::dict message;
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  if (params) message["params"] = params;
  return message;
}

std::optional<py::object> MessageValue(const qo::Json& value, py::object& refused) {
  try {
    return qo::py::FromJson(value);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    refused = e.value();
  }
  return std::nullopt;
}

namespace {

void LogAnswerFailure(const char* logger, const py::dict& answer_to, py::handle failure) {
  if (logger == nullptr) return;
  py::object method = qo::py::DictItem(answer_to, "method");
  qo::py::LogDebug(logger, qo::py::ExcInfo{failure}, "failed to answer mcp server request '%s'",
                   method ? method : py::none());
}

// The outbox's queued answers, sent one after another through the transport's `send`; a failure is
// logged and passed over, or kept (the answers after it dropped) for the client to raise.
qo::py::Task<> WriteQueuedAnswers(std::shared_ptr<AnswerOutbox> outbox, py::object transport, const char* logger,
                                  bool failures_logged) {
  struct Idle {
    AnswerOutbox& box;
    ~Idle() { box.writer = py::object(); }
  } idle{*outbox};
  while (!outbox->queued.empty()) {
    // The server request it answers goes with it, for the log of a failure.
    py::dict request = std::move(outbox->queued.front());
    outbox->queued.pop_front();
    py::dict answer = ServerRequestAnswer(request);
    py::object failure;
    try {
      co_await qo::py::Await(transport.attr("send")(answer));
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      failure = e.value();
    }
    if (!failure) continue;
    if (failures_logged) {
      LogAnswerFailure(logger, request, failure);
      continue;
    }
    // Kept without its traceback: the outbox is held where the collector does not look, and the
    // frames could hold the client itself.
    if (!outbox->failure) {
      PyException_SetTraceback(failure.ptr(), Py_None);
      outbox->failure = failure;
    }
    outbox->queued.clear();
  }
  co_return py::none();
}

bool TaskRunning(const py::object& task) { return task && !qo::py::Truthy(task.attr("done")()); }

// An answer to the server request `request` sent while the reading goes on (see AnswerOutbox); a
// long one (an id of megabytes) is made a stretch at a time, and nothing waits on the server.
qo::py::Task<> SendAnswer(const ReplyWait& wait, py::dict request) {
  AnswerOutbox& box = *wait.outbox;
  if (!TaskRunning(box.writer) && box.queued.empty() && wait.write_now) {
    py::object failure;
    try {
      py::dict answer = ServerRequestAnswer(request);
      std::string text = co_await MessageLine(answer);
      py::bytes line = co_await LineBytes(std::move(text));
      if (wait.write_now(line)) co_return py::none();
    } catch (py::error_already_set& e) {
      if (!wait.answer_failures_logged || !qo::py::IsOrdinary(e)) throw;
      failure = e.value();
    }
    if (failure) {
      LogAnswerFailure(wait.logger, request, failure);
      co_return py::none();
    }
  }
  box.queued.push_back(request);
  if (TaskRunning(box.writer)) co_return py::none();
  box.writer = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture)(
      WriteQueuedAnswers(wait.outbox, wait.transport, wait.logger, wait.answer_failures_logged).ToPython());
  co_return py::none();
}

}  // namespace

qo::py::Task<> AnswersSent(std::shared_ptr<AnswerOutbox> outbox, bool raise_failure) {
  while (TaskRunning(outbox->writer)) {
    // asyncio.wait leaves the task running when this wait is cancelled.
    py::list waited;
    waited.append(outbox->writer);
    co_await qo::py::Await(qo::py::Imported(qo::py::ImportName::kAsyncioWait)(waited));
  }
  if (raise_failure && outbox->failure) {
    py::object failure = std::move(outbox->failure);
    outbox->failure = py::object();
    qo::py::ThrowException(failure);
  }
  co_return py::none();
}

qo::py::Task<py::dict> AwaitReply(ReplyWait wait, int64_t request_id, py::object method) {
  int answered = 0;
  // A burst of messages the transport holds already is taken without a wait between them.
  qo::py::LoopSlicer slicer;
  for (bool first = true;; first = false) {
    if (!first) co_await slicer.Pass();
    if (wait.before_receive) wait.before_receive();
    py::object incoming;
    if (wait.stdio) {
      incoming = co_await StdioReceive(wait.transport, request_id);
    } else {
      incoming = co_await qo::py::Await(wait.transport.attr("receive")());
    }
    // A client that reports a failed answer does so at its first look after it.
    if (!wait.answer_failures_logged && wait.outbox->failure) co_await AnswersSent(wait.outbox, true);
    if (!PyDict_Check(incoming.ptr())) {
      if (wait.logger != nullptr) qo::py::LogDebug(wait.logger, "dropping unmatched mcp message: %s", incoming);
      continue;
    }
    py::dict message = py::reinterpret_borrow<py::dict>(incoming);
    py::object sent = qo::py::DictItem(message, "method");
    if (sent) {
      // The server's own request or notification: never the answer to ours.
      if (!IsServerRequest(message)) {
        if (wait.logger != nullptr) qo::py::LogDebug(wait.logger, "skipping mcp server notification: %s", sent);
      } else if (IsOwnRequest(message, request_id, method)) {
        wait.refuse_own_request(message);
      } else if (answered < kServerRequestsAnswered) {
        ++answered;
        co_await SendAnswer(wait, message);
      } else if (wait.logger != nullptr) {
        qo::py::LogDebug(wait.logger, "mcp server request budget spent (%d); skipping '%s' unanswered", answered,
                         sent);
      }
      continue;
    }
    if (!wait.id_matches(qo::py::DictItem(message, "id"))) {
      if (wait.logger != nullptr) qo::py::LogDebug(wait.logger, "dropping unmatched mcp message: %s", message);
      // A late reply to a request given up on may be a large value: it goes a slice at a time.
      incoming = py::object();
      qo::py::DropSliced(qo::py::DropBlocks{{message.release().ptr()}});
      continue;
    }
    co_return message;
  }
}

namespace {

// repr() of one member of a message, bounded whatever the member holds: a string's first 100
// characters, a number or constant whole (an integer past 64 bits only named), a container as its
// kind and length.
std::string MemberExcerpt(py::handle value) {
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v)) {
    py::object head = qo::py::Steal(PySequence_GetSlice(v, 0, 100));
    return qo::py::Repr(head) + (PyUnicode_GET_LENGTH(v) > 100 ? "..." : "");
  }
  if (PyLong_Check(v)) {
    int overflow = 0;
    // own number: an int shown in a message
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow != 0 ? std::string("<int past 64 bits>") : qo::py::Repr(value);
  }
  if (PyFloat_Check(v) || v == Py_None) return qo::py::Repr(value);
  if (PyDict_Check(v)) return "{... " + std::to_string(PyDict_GET_SIZE(v)) + " members}";
  if (PyList_Check(v)) return "[... " + std::to_string(PyList_GET_SIZE(v)) + " items]";
  return "<" + qo::py::TypeName(value) + ">";
}

// A method's text as an answer names it: a string as it is, up to its first 100 characters ("..."
// after a longer one), any other value as MemberExcerpt shows it.
py::str MethodExcerpt(py::handle method) {
  if (!method) return py::str("None");
  if (!PyUnicode_Check(method.ptr())) return qo::py::FromUtf8(MemberExcerpt(method));
  if (PyUnicode_GET_LENGTH(method.ptr()) <= 100) return py::reinterpret_borrow<py::str>(method);
  py::object head = qo::py::Steal(PySequence_GetSlice(method.ptr(), 0, 100));
  py::str more("...");
  return qo::py::Steal<py::str>(PyUnicode_Concat(head.ptr(), more.ptr()));
}

}  // namespace

bool IsServerRequest(const py::dict& message) {
  py::object id = qo::py::DictItem(message, "id");
  return id && !id.is_none();
}

py::dict ServerRequestAnswer(const py::dict& message) {
  py::object method = qo::py::DictItem(message, "method");
  py::dict answer;
  answer["jsonrpc"] = "2.0";
  answer["id"] = qo::py::DictItem(message, "id");
  if (method && PyUnicode_Check(method.ptr()) && PyUnicode_CompareWithASCIIString(method.ptr(), "ping") == 0) {
    answer["result"] = py::dict();
  } else {
    py::dict error;
    error["code"] = -32601;
    py::str prefix("method not found: ");
    py::str named = MethodExcerpt(method);
    error["message"] = qo::py::Steal<py::str>(PyUnicode_Concat(prefix.ptr(), named.ptr()));
    answer["error"] = error;
  }
  return answer;
}

bool IsOwnRequest(const py::dict& message, int64_t id, py::handle method) {
  // Both ends of a connection send "ping", each numbering its own requests: a server's ping may
  // carry the id of the client's, and is answered like any other.
  py::object sent = qo::py::DictItem(message, "method");
  if (!sent || (PyUnicode_Check(sent.ptr()) && PyUnicode_CompareWithASCIIString(sent.ptr(), "ping") == 0)) return false;
  py::object got = qo::py::DictItem(message, "id");
  if (!got || !PyLong_Check(got.ptr()) || PyBool_Check(got.ptr())) return false;
  int overflow = 0;
  // own number: an id a message gave, only compared with ours
  const long long value = PyLong_AsLongLongAndOverflow(got.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || value != id) return false;
  return method && qo::py::Equal(sent, method);
}


py::object MessageExcerpt(py::handle message) {
  std::string text = "{";
  bool first = true;
  for (auto item : py::reinterpret_borrow<py::dict>(message)) {
    if (text.size() > 200) break;
    if (!first) text += ", ";
    first = false;
    text += MemberExcerpt(item.first) + ": " + MemberExcerpt(item.second);
  }
  text += "}";
  py::str out = qo::py::FromUtf8(text);
  return qo::py::Steal(PySequence_GetSlice(out.ptr(), 0, 200));
}

py::list ListCopy(py::handle items) {
  return qo::py::Steal<py::list>(PySequence_List(items.ptr()));
}

}  // namespace qo::mod::tools::mcp

namespace qo::mod::tools::mcp::transport {
namespace py = pybind11;
using qo::py::Task;
namespace {

constexpr const char* kLogger = "quarlo.tools.mcp.transport";
constexpr int64_t kMaxMessageBytes = 4 * 1024 * 1024;
constexpr double kCloseGraceSeconds = 3.0;
constexpr size_t kParseOnWorkerBytes = 256 * 1024;
constexpr std::size_t kUnreadShownBytes = 4 * 200;  // enough for an excerpt of 200 characters
constexpr double kUnreadWaitSeconds = 0.5;

struct Stdio {
  py::list command;
  py::object env;  // dict or None
  py::object cwd;  // str, path or None
  int64_t max_message_bytes = kMaxMessageBytes;
  py::object proc;         // null: absent
  py::object stderr_task;  // null: absent
  std::shared_ptr<StderrTail> stderr_tail = std::make_shared<StderrTail>();  // the current child's
  std::shared_ptr<LineBuffer> line_buffer = std::make_shared<LineBuffer>();  // the current child's
};

Stdio& S(py::handle self) { return qo::py::Self<Stdio>(self); }

bool Running(const py::object& proc) { return proc && proc.attr("returncode").is_none(); }

py::object RequireProc(py::handle self) {
  py::object proc = S(self).proc;
  if (!proc) RaiseMCPError("stdio transport not started");
  return proc;
}

// The line decoded (malformed bytes replaced) and cut to its first 200 characters.
py::object Excerpt(std::string_view bytes) {
  py::str text = qo::py::DecodeLenient(bytes.substr(0, 4 * 200));
  py::object cut = qo::py::Steal(PySequence_GetSlice(text.ptr(), 0, 200));
  return cut;
}

// "mcp server sent a non-JSON line", the message callers match on; the line's excerpt is in the
// details ({"line": ...}), which the error's repr shows, and `cause` is the decoder's error.
[[noreturn]] void RaiseNonJsonLine(std::string_view line, py::handle cause) {
  RaiseMCPError("mcp server sent a non-JSON line", qo::mod::errors::Details("line", Excerpt(line)), true, cause);
}

Task<> Start(py::object self) {
  Stdio& s = S(self);
  if (Running(s.proc)) co_return py::none();
  int64_t limit = s.max_message_bytes;
  // The arguments are made apart from the co_await (see bridge/async.hpp: g++ 12 runs both arms of a
  // conditional of class type in a co_await's statement and lets go of the chosen one twice).
  py::tuple argv(s.command);
  py::object env = ChildEnvironment(s.env);
  py::object cwd = s.cwd ? s.cwd : py::none();
  py::object proc = co_await SpawnServer(std::move(argv), std::move(env), std::move(cwd), kStreamBufferBytes);
  Stdio& after = S(self);
  after.proc = proc;
  after.line_buffer = std::make_shared<LineBuffer>();
  after.stderr_tail = std::make_shared<StderrTail>();
  after.stderr_task = DrainStderrInBackground(proc, limit, after.stderr_tail);
  co_return py::none();
}

// The refusal of a send or a receive whose pipe the server closed: `what` ("mcp server closed
// stdout") followed by what became of the server, its exit status and the last lines of its
// standard error (also in the details, as "returncode" and "stderr"), once its exit is seen.
Task<> RaiseServerGone(py::object self, py::object proc, std::string what, py::object cause) {
  Stdio& s = S(self);
  const bool current = s.proc.is(proc);
  py::object task = current ? s.stderr_task : py::object();
  std::shared_ptr<StderrTail> tail = s.stderr_tail;
  std::shared_ptr<LineBuffer> buffer = s.line_buffer;
  ServerGone gone = co_await AwaitServerGone(proc, task, tail);
  py::dict details = qo::mod::errors::Details("returncode", gone.returncode, "stderr", gone.stderr_lines);
  std::string text = what + ": " + gone.text;
  // A server that printed a banner and exited: what it wrote to its standard output is told too.
  std::string unread;
  if (current) unread = co_await UnreadOutput(proc, buffer, kUnreadShownBytes, kUnreadWaitSeconds);
  if (!unread.empty()) {
    py::object excerpt = Excerpt(unread);
    text += "; unread on its standard output: " + MemberExcerpt(excerpt);
    details["stdout"] = excerpt;
  }
  RaiseMCPError(text, details, true, cause ? py::handle(cause) : py::handle());
  co_return py::none();
}

// The refusal of a send or a receive that this transport's own close overtook (`what`, "mcp server
// closed stdout", as the end of the server's output is told): the server did not fail, so neither how
// it ended (the close's own signal) nor the line the stop cut short is told as its fault. Not
// retryable: the transport is closed.
[[noreturn]] void RaiseClosedUnder(const std::string& what, const py::object& proc) {
  RaiseMCPError(what + ": the transport was closed (close() stopped the server) while this waited",
                qo::mod::errors::Details("returncode", proc.attr("returncode")), false);
}

Task<> Send(py::object self, py::object message) {
  py::object proc = RequireProc(self);
  std::shared_ptr<LineBuffer> buffer = S(self).line_buffer;
  py::object writer = proc.attr("stdin");
  if (writer.is_none() || qo::py::Truthy(writer.attr("is_closing")())) {
    co_await RaiseServerGone(self, proc, "mcp server stdin is closed", py::object());
  }
  std::string line = co_await MessageLine(message);
  py::bytes data = co_await LineBytes(std::move(line));
  // The server may have gone while the line was made, or this transport been closed.
  if (qo::py::Truthy(writer.attr("is_closing")())) {
    if (buffer->closed_by_client) RaiseClosedUnder("mcp server stdin is closed", proc);
    co_await RaiseServerGone(self, proc, "mcp server stdin is closed", py::object());
  }
  py::object failure;
  try {
    writer.attr("write")(data);
    co_await qo::py::Await(writer.attr("drain")());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    failure = e.value();
  }
  if (failure && buffer->closed_by_client) RaiseClosedUnder("mcp server stdin is closed", proc);
  if (failure) co_await RaiseServerGone(self, proc, "mcp server stdin write failed", failure);
  co_return py::none();
}

bool WriteNow(py::handle self, const py::bytes& line) {
  py::object proc = S(self).proc;
  if (!proc) return false;
  py::object writer = proc.attr("stdin");
  if (writer.is_none() || qo::py::Truthy(writer.attr("is_closing")())) return false;
  writer.attr("write")(line);
  return true;
}

py::object ToMessage(qo::mcp::ParsedMessage parsed, std::string_view line) {
  py::object refused;
  switch (parsed.status) {
    case qo::mcp::ParseStatus::kObject:
      if (std::optional<py::object> message = MessageValue(parsed.value, refused)) return *message;
      RaiseNonJsonLine(line, refused);
    case qo::mcp::ParseStatus::kNotObject:
      RaiseMCPError("mcp server sent a non-object message", qo::mod::errors::Details("line", Excerpt(line)));
    case qo::mcp::ParseStatus::kTooDeep: {
      py::object deep = py::reinterpret_borrow<py::object>(PyExc_RecursionError)(py::str(parsed.error));
      RaiseMCPError(kTooDeep, qo::mod::errors::Details("line", Excerpt(line)), true, deep);
    }
    case qo::mcp::ParseStatus::kSyntaxError:
      break;
  }
  py::object cause = py::reinterpret_borrow<py::object>(PyExc_ValueError)(py::str(parsed.error));
  RaiseNonJsonLine(line, cause);
}

// The message of a line that the reader's fast branch read: refused when it is not an object.
py::object ObjectOrRefused(py::object value, std::string_view line) {
  if (!PyDict_Check(value.ptr())) {
    RaiseMCPError("mcp server sent a non-object message", qo::mod::errors::Details("line", Excerpt(line)));
  }
  return value;
}

// The next line of the child's standard output; with `awaited`, a long reply to another request
// is passed over (each line let go as the loop goes on: its holder gives it back off the loop).
Task<ServerLine> NextLine(py::object self, py::object proc, int64_t limit, std::optional<int64_t> awaited) {
  std::shared_ptr<LineBuffer> buffer = S(self).line_buffer;
  // A receive for a reply that ends without it (cancelled, or failed) leaves that reply to come late.
  struct GivenUpUnlessAnswered {
    LineBuffer* buffer;
    bool answered = false;
    ~GivenUpUnlessAnswered() {
      if (buffer != nullptr && !answered) buffer->late_reply_possible = true;
    }
  } given_up{awaited ? buffer.get() : nullptr};
  for (;;) {
    py::object reader = proc.attr("stdout");
    ServerLine line = co_await ReadServerLine(std::move(reader), buffer, limit);
    if (!awaited || !line.head || !RepliesToAnother(*line.head, *awaited)) {
      given_up.answered = true;
      // The awaited reply itself: those before it, the late ones among them, have been passed over.
      if (awaited && line.head && line.head->object && !line.head->method && line.head->id != LineHead::Id::kNone) {
        buffer->late_reply_possible = false;
      }
      co_return std::move(line);
    }
    // A late reply to a request given up on: its caller would make it into values only to drop them.
    qo::py::LogDebug(kLogger, "dropping unmatched mcp message: %s", Excerpt(*line.line.text));
  }
}

Task<> Receive(py::object self, std::optional<int64_t> awaited) {
  py::object proc = RequireProc(self);
  int64_t limit = S(self).max_message_bytes;
  std::shared_ptr<LineBuffer> buffer = S(self).line_buffer;
  ServerLine got = co_await NextLine(self, proc, limit, awaited);
  // The end of the output after this transport's close, or a last line it cut short: the close's.
  if (buffer->closed_by_client && !got.too_long && (!got.line.text || got.line.text->back() != '\n')) {
    RaiseClosedUnder("mcp server closed stdout", proc);
  }
  if (got.too_long) {
    // The line reader's own refusal, named as asyncio's reader names one: a ValueError.
    std::string refusal = "line longer than the limit of " + std::to_string(limit) + " bytes: " +
                          std::to_string(got.read_bytes);
    refusal += got.ended ? " bytes before its line feed" : " bytes read without a line feed";
    py::object cause = py::reinterpret_borrow<py::object>(PyExc_ValueError)(py::str(refusal));
    RaiseMCPError("mcp server sent a message too large to read", qo::mod::errors::Details("max_message_bytes", limit),
                  true, cause);
  }
  if (!got.line.text) co_await RaiseServerGone(self, proc, "mcp server closed stdout", py::object());
  std::shared_ptr<const std::string> text = got.line.text;
  std::string_view view(*text);
  // The line is read by the JSON reader's fast branch, a long one a piece at a time between passes
  // of the loop; what the branch leaves (faults only) goes to the general reader, which names the
  // fault, on a worker thread when the line is long. A byte order mark is skipped, as json.loads
  // skips it in bytes. `got` holds the line to the end and lets a long one go off the loop.
  constexpr qo::py::JsonReadOptions kLine{.skip_byte_order_mark = true, .raise_value_errors = true};
  std::optional<py::object> fast;
  py::object undecodable;
  try {
    if (qo::py::ReadsJsonInOneStep(view.size())) {
      fast = qo::py::ReadJsonFast(view, kLine);
    } else {
      fast = co_await qo::py::ReadJsonSliced(text, kLine);
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    undecodable = e.value();  // an integer of more digits than the interpreter converts
  }
  if (undecodable) RaiseNonJsonLine(view, undecodable);
  if (fast) co_return ObjectOrRefused(std::move(*fast), view);
  if (view.size() < kParseOnWorkerBytes) co_return ToMessage(qo::mcp::ParseMessage(view), view);
  auto job = [text] { return qo::mcp::ParseMessage(*text); };
  qo::mcp::ParsedMessage parsed = co_await qo::py::ToThread(job);
  co_return ToMessage(std::move(parsed), view);
}

Task<> Close(py::object self) {
  Stdio& s = S(self);
  py::object proc = std::move(s.proc);
  s.proc = py::object();
  py::object task = std::move(s.stderr_task);
  s.stderr_task = py::object();
  if (task) task.attr("cancel")();
  if (!proc) co_return py::none();
  s.line_buffer->closed_by_client = true;
  bool gone = !Running(proc);
  if (!gone) {
    try {
      proc.attr("terminate")();
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ProcessLookupError)) throw;
      gone = true;
    }
  }
  if (!gone) co_await AwaitExitOrKill(proc, kCloseGraceSeconds);
  CloseChildTransport(proc);
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::tools::mcp::transport

namespace qo::mod::tools::mcp {

bool IsStdioTransport(py::handle obj) {
  namespace t = ::qo::mod::tools::mcp::transport;
  return qo::py::IsExactly<t::Stdio>(obj) && qo::py::KeepsOperations<t::Stdio>(obj, {"send", "receive"});
}

bool IsStdioTransportInstance(py::handle obj) {
  return py::isinstance<::qo::mod::tools::mcp::transport::Stdio>(obj);
}

bool StdioWriteNow(py::handle transport, const py::bytes& line) {
  return ::qo::mod::tools::mcp::transport::WriteNow(transport, line);
}

qo::py::Task<> StdioSend(py::object stdio, py::object message) {
  return ::qo::mod::tools::mcp::transport::Send(std::move(stdio), std::move(message));
}

qo::py::Task<> StdioReceive(py::object stdio, std::optional<std::int64_t> awaited) {
  return ::qo::mod::tools::mcp::transport::Receive(std::move(stdio), awaited);
}

}  // namespace qo::mod::tools::mcp

namespace qo::modules {

void BindToolsMcpTransportHttp(py::module_& m);

void BindToolsMcpTransport(py::module_& m) {
  using namespace ::qo::mod::tools::mcp::transport;
  m.doc() = "The transports of MCPSession: StdioTransport (a child process) and HTTPTransport (streamable HTTP).";
  m.attr("MAX_MESSAGE_BYTES") = kMaxMessageBytes;
  m.attr("_CLOSE_GRACE_SECONDS") = kCloseGraceSeconds;
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  py::class_<Stdio> cls(
      m, "StdioTransport",
      "Runs an MCP server as a child process and exchanges one JSON message per line over its "
      "standard input and output; its standard error goes to the debug log. The child sees only "
      "PATH, HOME, LANG and a few more of this process's variables, plus `env`. A send or receive that "
      "finds the server gone says how it ended (its exit status) and gives the last lines of its standard error.",
      qo::py::GcMembers<Stdio, &Stdio::command, &Stdio::env, &Stdio::cwd, &Stdio::proc, &Stdio::stderr_task>());
  cls.def(py::init([](py::object command, py::object env, py::object cwd, py::object max_message_bytes) {
            Stdio s;
            s.command = ::qo::mod::tools::mcp::ListCopy(command);
            if (!env.is_none()) s.env = qo::py::DictCopy(env);
            else s.env = py::none();
            s.cwd = cwd;
            // Past 64 bits the limit is the largest there is: no line comes near it.
            int64_t limit = max_message_bytes.is_none() ? 0 : qo::py::ReadCount(max_message_bytes, "max_message_bytes", qo::py::kNoFloor);
            if (limit < 0) {
              qo::py::RaiseBuiltin(PyExc_ValueError,
                                   "max_message_bytes must be a positive number of bytes (or 0 / None for 4 MiB), "
                                   "not " + std::to_string(limit));
            }
            s.max_message_bytes = limit == 0 ? kMaxMessageBytes : limit;
            return s;
          }),
          py::arg("command"), py::arg("env") = py::none(), py::arg("cwd") = py::none(), py::kw_only(),
          py::arg("max_message_bytes") = py::none());
  cls.def_property_readonly("_command", [](const Stdio& s) { return s.command; });
  cls.def_property_readonly("_env", [](const Stdio& s) { return s.env; });
  cls.def_property_readonly("_cwd", [](const Stdio& s) { return s.cwd; });
  cls.def_property_readonly("_max_message_bytes", [](const Stdio& s) { return s.max_message_bytes; });
  cls.def_property_readonly("_proc", [](const Stdio& s) -> py::object { return s.proc ? s.proc : py::none(); });
  cls.def_property_readonly("_stderr_task",
                            [](const Stdio& s) -> py::object { return s.stderr_task ? s.stderr_task : py::none(); });
  cls.def("_require_proc", [](py::handle self) { return RequireProc(self); });
  qo::py::DefAsync(cls, "start", [](py::object self) { return Start(self); }, "self",
                   "Starts the server unless one is running.");
  qo::py::DefAsync(cls, "send", [](py::object self, py::object message) { return Send(self, message); },
                   "self, message", "Writes the message as one ASCII line and waits for the pipe to take it.");
  qo::py::DefAsync(cls, "receive", [](py::object self) { return Receive(self, std::nullopt); }, "self",
                   "Reads one line and returns its JSON object.");
  qo::py::DefAsync(cls, "close", [](py::object self) { return Close(self); }, "self",
                   "Stops the standard-error reader and the server (SIGTERM, SIGKILL after 3 s).");
  BindToolsMcpTransportHttp(m);
  m.attr("__all__") = py::list(py::make_tuple("StdioTransport", "HTTPTransport", "MAX_MESSAGE_BYTES"));
}

}  // namespace qo::modules
