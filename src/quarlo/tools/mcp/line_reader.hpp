// The line reader of the MCP stdio transports (quarlo.tools.mcp.transport's and the older
// quarlo.mcp.stdio's): a server child's standard output read one line at a time in short steps of
// the loop, a piece of at most a quarter megabyte a step, a long line joined on a worker and let go
// on a pool thread, a line past the transport's limit refused and its rest passed over, and the
// head of a long line read on the worker that joins it, so a reply nobody waits for any more is
// passed over without making its values.
//
// Concurrency: ReadServerLine and UnreadOutput run on the event-loop thread with the GIL held, one
// read at a time per LineBuffer; the join, the head pass and the letting go of a long line run on
// worker threads and touch no Python object. A LineBuffer is shared only by its transport and the
// join it started, which hand the line over under the join's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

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
  // The transport's own close stopped this child: the end of its output, and a last line that end cut
  // short, are that close's doing, not the server's.
  bool closed_by_client = false;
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

}  // namespace qo::mod::tools::mcp
