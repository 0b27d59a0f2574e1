// What the MCP clients share (module quarlo.tools.mcp.transport and session, and the older
// quarlo.mcp.stdio and protocol): the environment a server child gets, its launch with the reader of
// its error stream, its stop after a grace, the JSON-RPC messages they send, and the turning of a
// parsed message into Python values with a nesting too deep for that reported as the protocol's own
// error.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/json/json.hpp"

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

// A line that has ended and is being joined (or its head read) on a worker: see LineBuffer.
struct LineJoin;

// The line a server child is writing to its standard output, as far as it has been read, kept by
// its transport across receives: a receive cancelled half way through a line leaves what it read
// here, and the next one goes on from there; one cancelled while the line's join runs on a worker
// leaves the join here, and the next one takes the joined line. One per child.
//
// A line longer than one read is gathered in one text (`line`, its room of 4 MiB made once it passes
// 64 KB), so that its bytes are copied once off the reads; a line longer than that goes on in
// `pieces` (the gathered text their first), joined on a worker at its end.
struct LineBuffer {
  std::string pending;              // bytes read past the last line given out: the next line's start
  std::size_t pending_at = 0;       // where the part of `pending` not yet taken starts
  std::string line;                 // the line read so far, while it is gathered
  std::vector<std::string> pieces;  // the line read so far, once it is longer than that
  std::size_t line_bytes = 0;       // its length
  bool dropping = false;            // the rest of a line refused as too long is passed over
  // A receive that awaited a reply was given up on, and its reply has not been passed over yet: only
  // then is a long line's head read (one more pass over its text) to tell a late reply from the one
  // awaited, so a transport whose calls all end pays nothing for it.
  bool late_reply_possible = false;
  // The line that ended and is being joined on a worker (null: none); taken by the next read.
  std::shared_ptr<LineJoin> joining;
  bool reading = false;  // a read (ReadServerLine) is under way
};

// Holds a line while it is read and lets a long one go on a pool thread: giving tens of megabytes
// back to the system is milliseconds on the step that does it.
struct HeldLine {
  std::shared_ptr<const std::string> text;
  HeldLine() = default;
  explicit HeldLine(std::shared_ptr<const std::string> line) : text(std::move(line)) {}
  HeldLine(HeldLine&&) noexcept = default;
  HeldLine& operator=(HeldLine&&) noexcept = default;
  ~HeldLine();
};

// What a long line says at its top level, read off its bytes on the worker that joins it, without
// making its values: whether it is a JSON object that the reader's fast branch reads whole (every
// integer in it within 64 bits), whether it has a "method" member, and its "id" when that is a
// number (the last one, as a dict keeps it).
struct LineHead {
  enum class Id : std::uint8_t { kNone, kInteger, kFloat };  // kNone: absent, or not a number
  bool object = false;
  bool method = false;
  Id id = Id::kNone;
  std::int64_t integer = 0;
  double number = 0;
};

// Whether a line with this head is a reply (no "method") whose id is not `awaited`: a JSON-RPC id
// matches by its number's value, and anything else never matches an integer id.
bool RepliesToAnother(const LineHead& head, std::int64_t awaited);

// One line a server child wrote: its bytes with their line feed (none for a last line the stream
// ended without one); no text when the stream ended, or when the line passed the limit
// (`too_long`: its rest is passed over, and the next read starts at the line after it; `read_bytes`
// of it had been read, its line feed not counted, and `ended` says whether that was the whole of
// it). A line joined on a worker comes with its head (`head`, else nullopt).
struct ServerLine {
  HeldLine line;
  bool too_long = false;
  bool ended = false;
  std::size_t read_bytes = 0;
  std::optional<LineHead> head;
};

// What a server child wrote to its standard output that no read has taken yet, for the account of
// a server that has gone: up to `most` bytes of the line being read and of what was read past it,
// with one more read of the pipe (given at most `seconds`) once the child has exited. What that
// read takes stays in `buffer`, for the next read. Nothing while a read is under way (it takes those
// bytes itself) or while the rest of a refused line is passed over.
qo::py::Task<std::string> UnreadOutput(py::object proc, std::shared_ptr<LineBuffer> buffer, std::size_t most,
                                       double seconds);

// Reads the next line off `reader` (the child's asyncio.StreamReader of standard output), a piece
// at a time: each step takes at most what the reader holds (under a megabyte, by kStreamBufferBytes)
// and copies it once, into the line it gathers; a line past what one text gathers goes on in pieces
// joined on a worker thread, so no step of the loop holds a line of any length. A line of more than
// `limit` bytes (its line feed not counted) is refused with `too_long`. REQUIRES: one read at a time
// per `buffer`.
qo::py::Task<ServerLine> ReadServerLine(py::object reader, std::shared_ptr<LineBuffer> buffer, int64_t limit);

// Waits up to `grace` seconds for the child (already asked to terminate) to exit, then kills it
// (one already gone is no error) and waits for it.
qo::py::Task<> AwaitExitOrKill(py::object proc, double grace);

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

// What an error shows of a message (a dict): its members as repr() writes them, each bounded (a
// string's first 100 characters, a container as its kind and length), cut to 200 characters.
py::object MessageExcerpt(py::handle message);

// A new list holding the items of `items` (py::list(obj) would share a list it is given).
py::list ListCopy(py::handle items);

}  // namespace qo::mod::tools::mcp
