// What the MCP clients share (module quarlo.tools.mcp.transport and session, and the older
// quarlo.mcp.stdio and protocol): the environment a server child gets, its launch with the reader of
// its error stream, its stop after a grace, the JSON-RPC messages they send, and the turning of a
// parsed message into Python values with a nesting too deep for that reported as the protocol's own
// error. The reader of its standard output is line_reader.hpp's.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/json/json.hpp"
#include "quarlo/tools/mcp/line_reader.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

// The environment of a server child: a small allow-list of this process's variables (PATH, HOME,
// LANG, LC_*, USER, SHELL, TERM, TMPDIR, TZ, ...) with the entries of `extra` (a dict, or None /
// null) laid over it.
py::dict ChildEnvironment(const py::object& extra);

// The last lines a server child wrote to its standard error (at most kStderrTailLines, each cut to
// kStderrTailBytes), kept for the account of a server that has gone.
struct StderrTail {
  std::deque<std::string> lines;
};
inline constexpr std::size_t kStderrTailLines = 10;
inline constexpr std::size_t kStderrTailBytes = 1000;

// Reads `proc`'s standard error until it ends, logging each line (and each unterminated stretch
// longer than `limit` bytes) at debug level as "mcp server stderr: %s" on logger
// "quarlo.tools.mcp.transport", and keeping the last ones in `tail`. Run it as a background task;
// cancelling it ends it.
qo::py::Task<> DrainStderr(py::object proc, int64_t limit, std::shared_ptr<StderrTail> tail);

// Launches the server child `argv` (no shell) with its three standard streams piped, `env` as its
// whole environment, `cwd` (None: this process's) and `limit` as the line limit of its readers.
qo::py::Task<> SpawnServer(py::tuple argv, py::object env, py::object cwd, int64_t limit);

// DrainStderr(proc, limit, tail) as a background task (asyncio.ensure_future); the task is returned.
py::object DrainStderrInBackground(py::object proc, int64_t limit, std::shared_ptr<StderrTail> tail);

// What became of a server child whose pipe closed under a send or a receive: `text` says it,
// "the server exited with status 3; the last lines of its standard error:\n  Error: ..." (or "was
// killed by signal 9 (Killed)", or "is still running" when no exit was seen in time), `returncode`
// is its exit status (None while running) and `stderr` those lines.
struct ServerGone {
  std::string text;
  py::object returncode;
  py::list stderr_lines;
};

// Waits at most kGoneWaitSeconds for the child's exit to be seen and for `stderr_task` (its
// DrainStderr, or null) to read its error stream to the end, without cancelling that reader, then
// tells what became of it.
inline constexpr double kGoneWaitSeconds = 1.0;
qo::py::Task<ServerGone> AwaitServerGone(py::object proc, py::object stderr_task, std::shared_ptr<StderrTail> tail);

// The limit given to the child's stream readers: the bytes they buffer before they stop reading the
// pipe until some are taken (twice this, plus one read of the pipe). The lines themselves are read by
// ReadServerLine, whose own limit is the transport's.
inline constexpr int64_t kStreamBufferBytes = 256 * 1024;

// Waits up to `grace` seconds for the child (already asked to terminate) to exit, then kills it
// (one already gone is no error) and waits for it.
qo::py::Task<> AwaitExitOrKill(py::object proc, double grace);

// Closes the asyncio transport of a child that has gone (exited, or been killed), pipes and all,
// while the loop runs: a transport left open (a jammed input pipe's, say) is closed by the collector,
// which after the loop has closed fails with "Event loop is closed".
void CloseChildTransport(py::handle proc);

// The line of one outgoing message: its JSON text as DumpJson writes it (bridge/values.hpp), then a
// line feed. A long message is written a stretch at a time between passes of the loop: exact dicts
// (of str keys), lists and tuples are walked here a member at a time, a long string is quoted on a
// worker thread, and every other value goes to DumpJson whole (which raises for what JSON cannot
// hold, a container that holds itself included).
qo::py::Task<std::string> MessageLine(py::object message);

// The line as bytes for a pipe's writer; a long one is copied into them on a worker.
qo::py::Task<py::bytes> LineBytes(std::string line);

// A JSON-RPC 2.0 request {"jsonrpc": "2.0", "id", "method", "params"}; without "params" when
// `params` is null.
py::dict RequestMessage(int64_t id, py::handle method, py::handle params);

// A JSON-RPC 2.0 notification {"jsonrpc": "2.0", "method", "params"}; without "params" when
// `params` is null.
py::dict NotificationMessage(py::handle method, py::handle params);

// The Python value of a message a server sent (any message the reader took converts, however
// deep), or nullopt with the ValueError that json.loads raises for an integer of more digits than
// the interpreter converts caught into `refused`: a message that does not decode, which the caller
// reports in its own terms with that error as the cause. Other failures propagate.
std::optional<py::object> MessageValue(const qo::Json& value, py::object& refused);

// The MCPError message for such a value.
inline constexpr const char* kTooDeep = "mcp server sent a message nested deeper than the recursion limit allows";

// Whether `transport` is this package's StdioTransport itself (no subclass, its send and receive not
// replaced on the class): the session then awaits them as C++ coroutines, without calling into
// Python for each. StdioSend / StdioReceive are those coroutines. REQUIRES: the GIL.
bool IsStdioTransport(py::handle transport);
// Whether `transport` is a StdioTransport of quarlo.tools.mcp.transport (a subclass too).
bool IsStdioTransportInstance(py::handle transport);
qo::py::Task<> StdioSend(py::object transport, py::object message);
// With `awaited`, a long line that is a reply to another request than that one (RepliesToAnother)
// is passed over as bytes, never made into values, and the next line read: the caller would only
// drop it.
qo::py::Task<> StdioReceive(py::object transport, std::optional<std::int64_t> awaited = std::nullopt);

// What a client waiting for the answer to one of its requests makes of a message that carries a
// "method": the server's own request (it has an id that is not null) or notification, never the
// answer. A request is answered as the protocol has a client answer: "ping" with an empty result,
// any other method with error -32601, for this client offers nothing else, its message naming the
// method in bounded text (a string's first 100 characters, any other value as MessageExcerpt shows
// a member); at most
// kServerRequestsAnswered of them per request of the client, the rest skipped unanswered.
inline constexpr int kServerRequestsAnswered = 16;
bool IsServerRequest(const py::dict& message);
py::dict ServerRequestAnswer(const py::dict& message);

// Whether the server's request `message` is the client's own request `id` of method `method` come
// back: the peer repeats what it is sent (a program like cat, or output routed back to its input).
// Never so for "ping", which servers send clients too.
bool IsOwnRequest(const py::dict& message, int64_t id, py::handle method);

// The answers a client owes its server's requests over one connection, sent in the order they were
// made while the client reads on: reading never waits on writing, so a server that writes on before
// it reads again (a one-thread server) is never left blocked on a client blocked on it. An answer the
// transport takes at once (ReplyWait::write_now: the package's stdio transports hand the whole line
// to the pipe's writer, which sends it as the server reads) goes so; any other is queued to a task
// that awaits the transport's `send` for one answer after another. The client's own next send waits
// for that task first (AnswersSent), so a transport sees one send at a time. One per client, kept
// across its requests.
struct AnswerOutbox {
  std::deque<py::dict> queued;  // answers not yet handed to the transport's send
  py::object writer;            // the task sending them (null: none)
  py::object failure;           // a queued answer's failed send, kept for a client that reports it
};

// Waits until no queued answer is left to send; with `raise_failure`, a failed one is then raised
// (once). A cancelled wait leaves the sending to go on.
qo::py::Task<> AnswersSent(std::shared_ptr<AnswerOutbox> outbox, bool raise_failure);

// The package's stdio transports' answer written at once (`line`, made by MessageLine): the whole line handed to the child's
// input, not waited for; false when there is no writer to take it (not started, or closing), and the
// answer then goes the transport's `send` way, which tells why. `transport` is
// StdioTransport of quarlo.tools.mcp.transport with its `send` still the package's own.
bool StdioWriteNow(py::handle transport, const py::bytes& line);

// How a client reads the messages that come while it waits for the reply to one of its requests
// (AwaitReply); the rest of the loop is the same for both clients.
struct ReplyWait {
  py::object transport;
  bool stdio = false;            // the package's StdioTransport (IsStdioTransport), its receive awaited directly
  const char* logger = nullptr;  // where what is passed over is logged at debug level (null: nowhere)
  // A failed send of an answer to a server request is logged and passed over (else it ends the wait,
  // or the client's next request when the answer was queued).
  bool answer_failures_logged = false;
  std::shared_ptr<AnswerOutbox> outbox;  // the client's (required)
  // Hands an answer's line (MessageLine) to the transport at once (see AnswerOutbox); null, or false
  // back: the answer is queued.
  std::function<bool(const py::bytes& line)> write_now;
  std::function<bool(py::handle id)> id_matches;                   // the reply's id (null: absent)
  std::function<void(const py::dict& message)> refuse_own_request;  // throws the client's own error
  // Called before each receive (null: never): throws the client's own error when the client was
  // closed since the request began, so a reply the close overtook is not waited for.
  std::function<void()> before_receive;
};

// Receives messages until the reply to request `request_id` of method `method` comes, and returns
// it: a value that is not a dict is dropped; a server notification is passed over; a server request
// is answered (ServerRequestAnswer, sent through the outbox while the reading goes on) up to
// kServerRequestsAnswered of them, the rest left unanswered,
// unless it is the client's own request come back (`refuse_own_request`); a reply to another request
// (a late one, to a request given up on) is let go a slice at a time. Over the package's stdio
// transport a long reply to another request is passed over before it is read.
qo::py::Task<py::dict> AwaitReply(ReplyWait wait, int64_t request_id, py::object method);

// What an error shows of a message (a dict): its members as repr() writes them, each bounded (a
// string's first 100 characters, a container as its kind and length), cut to 200 characters.
py::object MessageExcerpt(py::handle message);

// A new list holding the items of `items` (py::list(obj) would share a list it is given).
py::list ListCopy(py::handle items);

}  // namespace qo::mod::tools::mcp
