// quarlo.mcp.stdio: the child-process transport of the older MCP client, one JSON message per line.
//
// Beyond the older wire rules: without `env` the child gets a small allow-list of this process's
// environment (PATH, HOME, LANG, ...) rather than all of it, lines are capped at 4 MiB (a longer one
// is passed over whole) and read off the pipe a piece at a time, the child's
// standard error is drained to the debug log (a chatty server never stalls), a server that has gone
// is told by its exit status and the last lines of its standard error (MCPError rather than the
// pipe's bare error), and `close` kills a child that outlives a 3-second grace after SIGTERM. A read
// or a write that the transport's own close overtook is told as that close's, not the server's.
//
// Concurrency: event-loop thread, GIL held. One `receive` and one `send` at a time.
#include <memory>
#include <string>

#include "bridge/bridge.hpp"
#include "quarlo/mcp/protocol.hpp"
#include "bridge/json_tape.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/typed_state.hpp"
#include "lib/mcp/jsonrpc.hpp"
#include "quarlo/tools/mcp/transport.hpp"

namespace qo::mod::mcp::stdio {
namespace py = pybind11;
using qo::py::Task;
namespace {

constexpr int64_t kMaxLineBytes = 4 * 1024 * 1024;
constexpr double kCloseGraceSeconds = 3.0;
constexpr size_t kParseOnWorkerBytes = 256 * 1024;
struct StdioState {
  py::object command;
  py::list args;
  py::object env, cwd;
  py::object proc, stderr_task;  // null: none
  std::shared_ptr<qo::mod::tools::mcp::StderrTail> stderr_tail = std::make_shared<qo::mod::tools::mcp::StderrTail>();
  std::shared_ptr<qo::mod::tools::mcp::LineBuffer> line_buffer = std::make_shared<qo::mod::tools::mcp::LineBuffer>();
};

StdioState& S(py::handle self) { return qo::py::State<StdioState>(self); }

py::object LegacyError(const std::string& message) {
  return qo::mod::mcp::MakeLegacyMCPError(py::none(), py::str(message));
}

// What an error shows of a line: its first 200 characters, malformed bytes replaced.
py::object Excerpt(std::string_view bytes) {
  py::str text = qo::py::DecodeLenient(bytes.substr(0, 4 * 200));
  return qo::py::Steal(PySequence_GetSlice(text.ptr(), 0, 200));
}

// A line the server sent that is not a message: MCPError naming the fault, the line's excerpt as its
// data ({"line": ...}) and the decoder's error as its cause. The line is consumed; the next receive
// reads the next one.
[[noreturn]] void RaiseBadLine(const std::string& fault, std::string_view line, py::object cause) {
  py::dict data;
  data["line"] = Excerpt(line);
  py::object error = qo::mod::mcp::MakeLegacyMCPError(py::none(), py::str("MCP server sent " + fault), data);
  PyException_SetCause(error.ptr(), cause.release().ptr());
  qo::py::ThrowException(error);
}

// The JSON value of a line, or RaiseBadLine. The reader refuses bad text with its decoding error
// and an integer of more digits than the interpreter converts with a plain ValueError: both are a
// line that does not decode.
py::object DecodeLine(const std::string& utf8, std::string_view line) {
  py::object failure;
  try {
    return qo::py::LoadsJson(utf8);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    failure = e.value();
  }
  RaiseBadLine("a line that does not decode as JSON (" + qo::py::Str(failure) + ")", line, failure);
}

// `cause`, when given, is the reader's refusal naming its limit and where the line passed it.
py::object TooDeep(py::object cause = py::object()) {
  py::object error = LegacyError("MCP server sent a message nested deeper than the recursion limit allows");
  if (cause) PyException_SetCause(error.ptr(), cause.release().ptr());
  return error;
}

py::object RequirePipe(py::handle self, const char* pipe) {
  py::object proc = S(self).proc;
  if (!proc || proc.attr(pipe).is_none()) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError, "StdioTransport not started; call start() first");
  }
  return proc.attr(pipe);
}

Task<> Start(py::object self) {
  StdioState& s = S(self);
  py::object env = s.env && !s.env.is_none() ? s.env : py::object(qo::mod::tools::mcp::ChildEnvironment(py::none()));
  py::list argv;
  argv.append(s.command);
  for (py::handle a : s.args) argv.append(a);
  // Made apart from the co_await (see bridge/async.hpp: g++ 12 runs both arms of a conditional of
  // class type in a co_await's statement and lets go of the chosen one twice).
  py::tuple child_argv(argv);
  py::object cwd = s.cwd ? s.cwd : py::none();
  py::object proc = co_await qo::mod::tools::mcp::SpawnServer(std::move(child_argv), std::move(env), std::move(cwd),
                                                              qo::mod::tools::mcp::kStreamBufferBytes);
  StdioState& after = S(self);
  if (after.stderr_task) after.stderr_task.attr("cancel")();
  after.proc = proc;
  after.line_buffer = std::make_shared<qo::mod::tools::mcp::LineBuffer>();
  after.stderr_tail = std::make_shared<qo::mod::tools::mcp::StderrTail>();
  after.stderr_task = qo::mod::tools::mcp::DrainStderrInBackground(proc, kMaxLineBytes, after.stderr_tail);
  co_return py::none();
}

// The refusal of a send or a receive whose pipe the server closed: MCPError (no code) with `what`
// followed by what became of the server, its exit status and the last lines of its standard error
// (also its data, {"returncode": ..., "stderr": [...]}), once its exit is seen; `cause`, when given,
// is the pipe's own error.
Task<> RaiseServerGone(py::object self, std::string what, py::object cause) {
  StdioState& s = S(self);
  py::object proc = s.proc;
  py::object task = s.stderr_task;
  std::shared_ptr<qo::mod::tools::mcp::StderrTail> tail = s.stderr_tail;
  qo::mod::tools::mcp::ServerGone gone = co_await qo::mod::tools::mcp::AwaitServerGone(proc, task, tail);
  py::dict data;
  data["returncode"] = gone.returncode;
  data["stderr"] = gone.stderr_lines;
  py::object error =
      qo::mod::mcp::MakeLegacyMCPError(py::none(), qo::py::FromUtf8(what + ": " + gone.text), std::move(data));
  if (cause) PyException_SetCause(error.ptr(), cause.release().ptr());
  qo::py::ThrowException(error);
  co_return py::none();
}

// The refusal of a send or a receive that this transport's own close overtook (`what`, as the end of
// the connection is told): the server did not fail, so neither how it ended (the close's own signal)
// nor the line the stop cut short is told as its fault.
[[noreturn]] void RaiseClosedUnder(const std::string& what, const py::object& proc) {
  py::dict data;
  data["returncode"] = proc.attr("returncode");
  qo::py::ThrowException(qo::mod::mcp::MakeLegacyMCPError(
      py::none(), py::str(what + ": the transport was closed (close() stopped the server) while this waited"), data));
}

Task<> Send(py::object self, py::object message) {
  py::object writer = RequirePipe(self, "stdin");
  py::object proc = S(self).proc;
  std::shared_ptr<qo::mod::tools::mcp::LineBuffer> buffer = S(self).line_buffer;
  std::string text = co_await qo::mod::tools::mcp::MessageLine(message);
  py::bytes line = co_await qo::mod::tools::mcp::LineBytes(std::move(text));
  py::object failure;
  if (qo::py::Truthy(writer.attr("is_closing")())) {
    if (buffer->closed_by_client) RaiseClosedUnder("MCP server closed the connection (EOF)", proc);
    co_await RaiseServerGone(self, "MCP server closed its input", py::object());
  }
  try {
    writer.attr("write")(line);
    co_await qo::py::Await(writer.attr("drain")());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    failure = e.value();
  }
  if (failure && buffer->closed_by_client) RaiseClosedUnder("MCP server closed the connection (EOF)", proc);
  if (failure) co_await RaiseServerGone(self, "MCP server closed its input", failure);
  co_return py::none();
}

bool WriteNow(py::handle self, const py::bytes& line) {
  py::object proc = S(self).proc;
  if (!proc || proc.attr("stdin").is_none()) return false;
  py::object writer = proc.attr("stdin");
  if (qo::py::Truthy(writer.attr("is_closing")())) return false;
  writer.attr("write")(line);
  return true;
}

Task<> Receive(py::object self) {
  py::object reader = RequirePipe(self, "stdout");
  py::object proc = S(self).proc;
  std::shared_ptr<qo::mod::tools::mcp::LineBuffer> buffer = S(self).line_buffer;
  // Blank lines the reader holds already are passed over without a wait between them.
  qo::py::LoopSlicer slicer;
  for (bool first = true;; first = false) {
    if (!first) co_await slicer.Pass();
    qo::mod::tools::mcp::ServerLine got = co_await qo::mod::tools::mcp::ReadServerLine(reader, buffer, kMaxLineBytes);
    if (got.too_long) {
      qo::py::ThrowException(LegacyError("MCP server sent a line longer than " + std::to_string(kMaxLineBytes) +
                                         " bytes; the line was dropped"));
    }
    // The end of the output after this transport's close, or a last line it cut short: the close's.
    if (buffer->closed_by_client && (!got.line.text || got.line.text->back() != '\n')) {
      RaiseClosedUnder("MCP server closed the connection (EOF)", proc);
    }
    if (!got.line.text) co_await RaiseServerGone(self, "MCP server closed the connection (EOF)", py::object());
    std::shared_ptr<const std::string> line = got.line.text;
    const char* data = line->data();
    const Py_ssize_t size = static_cast<Py_ssize_t>(line->size());
    std::string_view raw(*line);
    // The line is read by the JSON reader's fast branch, a long one a piece at a time between passes
    // of the loop (it takes no blank line, and no byte order mark: the line is read as a str); what it
    // leaves goes the way below, which names a fault.
    constexpr qo::py::JsonReadOptions kLine{.raise_value_errors = true};
    std::optional<py::object> fast;
    py::object undecodable;
    try {
      if (qo::py::ReadsJsonInOneStep(static_cast<size_t>(size))) {
        fast = qo::py::ReadJsonFast(raw, kLine);
      } else {
        fast = co_await qo::py::ReadJsonSliced(line, kLine);
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      undecodable = e.value();  // an integer of more digits than the interpreter converts
    }
    if (undecodable) RaiseBadLine("a line that does not decode as JSON (" + qo::py::Str(undecodable) + ")", raw, undecodable);
    if (fast) co_return std::move(*fast);
    PyObject* decoded = PyUnicode_DecodeUTF8(data, size, "strict");
    if (decoded == nullptr) {
      py::error_already_set e;
      if (!e.matches(PyExc_UnicodeDecodeError)) throw e;
      py::object failure = e.value();
      RaiseBadLine("a line that is not UTF-8 (" + qo::py::Str(failure.attr("reason")) + " at byte " +
                       qo::py::Str(failure.attr("start")) + ")",
                   raw, failure);
    }
    py::object text = py::reinterpret_steal<py::object>(decoded);
    py::str stripped = text.attr("strip")();
    if (py::len(stripped) == 0) continue;
    if (static_cast<size_t>(size) >= kParseOnWorkerBytes) {
      auto job = [line] { return qo::mcp::ParseMessage(*line); };
      qo::mcp::ParsedMessage parsed = co_await qo::py::ToThread(job);
      if (parsed.status == qo::mcp::ParseStatus::kTooDeep) {
        qo::py::ThrowException(TooDeep(py::reinterpret_borrow<py::object>(PyExc_RecursionError)(py::str(parsed.error))));
      }
      if (parsed.status != qo::mcp::ParseStatus::kSyntaxError) {
        py::object refused;
        std::optional<py::object> message = qo::mod::tools::mcp::MessageValue(parsed.value, refused);
        if (message) co_return *message;
        RaiseBadLine("a line that does not decode as JSON (" + qo::py::Str(refused) + ")", raw, refused);
      }
    }
    std::string utf8 = qo::py::Utf8(stripped);
    py::object too_deep;
    try {
      co_return DecodeLine(utf8, raw);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_RecursionError)) throw;
      too_deep = e.value();
    }
    if (too_deep) qo::py::ThrowException(TooDeep(std::move(too_deep)));
  }
}

Task<> Close(py::object self) {
  StdioState& s = S(self);
  py::object proc = s.proc;
  if (!proc) co_return py::none();
  if (s.stderr_task) {
    s.stderr_task.attr("cancel")();
    s.stderr_task = py::object();
  }
  s.line_buffer->closed_by_client = true;
  py::object writer = proc.attr("stdin");
  if (!writer.is_none()) writer.attr("close")();
  try {
    proc.attr("terminate")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ProcessLookupError)) throw;
  }
  co_await qo::mod::tools::mcp::AwaitExitOrKill(proc, kCloseGraceSeconds);
  qo::mod::tools::mcp::CloseChildTransport(proc);
  S(self).proc = py::object();
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::mcp::stdio

namespace qo::mod::mcp {

std::function<bool(const py::bytes& line)> LegacyStdioWriteNow(py::handle transport) {
  // The class that holds the transport's state (null until quarlo.mcp.stdio is imported: then no
  // transport is of it).
  PyTypeObject* cls = qo::py::typed_state_internal::Layout<::qo::mod::mcp::stdio::StdioState>::owner;
  if (!qo::py::KeepsOperations(transport, cls, {"send"})) {
    return nullptr;
  }
  py::object self = py::reinterpret_borrow<py::object>(transport);
  return [self](const py::bytes& line) { return ::qo::mod::mcp::stdio::WriteNow(self, line); };
}

}  // namespace qo::mod::mcp

namespace qo::modules {

void BindMcpStdio(py::module_& m) {
  using namespace ::qo::mod::mcp::stdio;
  m.doc() = "The child-process transport of the older MCP client.";
  py::object base = py::reinterpret_borrow<py::object>(qo::mod::mcp::LegacyMCPTransportClass());
  py::object cls = qo::py::MakeStateClass<StdioState, &StdioState::command, &StdioState::args, &StdioState::env,
                                          &StdioState::cwd, &StdioState::proc, &StdioState::stderr_task>(
      m, "StdioTransport",
      "Runs an MCP server as a child process (no shell) and carries one JSON message per line over its standard "
      "input and output. With `env` the child sees exactly that mapping; without it, PATH, HOME, LANG and a few "
      "more of this process's variables. A send or receive that finds the server gone raises MCPError saying how it "
      "ended (its exit status) with the last lines of its standard error.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::handle self, py::object command, py::object args, py::object env, py::object cwd) {
        StdioState s;
        s.command = std::move(command);
        s.args = args.is_none() ? py::list() : qo::mod::tools::mcp::ListCopy(args);
        s.env = std::move(env);
        s.cwd = std::move(cwd);
        qo::py::InitState(self, std::move(s));
      },
      py::arg("command"), py::arg("args") = py::none(), py::kw_only(), py::arg("env") = py::none(),
      py::arg("cwd") = py::none());
  qo::py::DefStateProperty(cls, "_command", &StdioState::command, "The program to run.");
  qo::py::DefStateProperty<StdioState>(cls, "_args", [](const StdioState& s) -> py::object { return s.args; },
                                       "The program's arguments (a copy of the caller's list).");
  qo::py::DefStateProperty(cls, "_env", &StdioState::env, "The child's whole environment, or None.");
  qo::py::DefStateProperty(cls, "_cwd", &StdioState::cwd, "The child's working directory, or None.");
  qo::py::DefStateProperty<StdioState>(cls, "_proc", [](const StdioState& s) -> py::object {
    return s.proc ? s.proc : py::none();
  }, "The running child, or None.");
  qo::py::DefAsync(cls, "send", [](py::object self, py::object message) { return Send(self, message); },
                   "self, message", "Writes the message as one ASCII line and waits for the pipe to drain.");
  qo::py::DefAsync(cls, "receive", [](py::object self) { return Receive(self); }, "self",
                   "The next non-blank line's JSON value.");
  qo::py::DefAsync(cls, "start", [](py::object self) { return Start(self); }, "self", "Launches the child.");
  qo::py::DefAsync(cls, "close", [](py::object self) { return Close(self); }, "self",
                   "Closes the child's input, terminates it (killed after 3 s) and waits for its exit.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("StdioTransport"));
}

}  // namespace qo::modules
