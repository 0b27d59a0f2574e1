// The line reader of the MCP stdio transports: see line_reader.hpp.
#include "quarlo/tools/mcp/line_reader.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

#include "lib/base/pages.hpp"
#include "lib/json/tape.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

namespace {

// One read takes at most this much of what the stream reader holds (up to three times its limit):
// its bytes are copied out of the reader and into the line (fresh memory the system has to give),
// and a unit of the loop's slice stays a small part of the slice.
constexpr Py_ssize_t kReadBytes = 256 * 1024;
// A line is gathered in one text up to this long (the room is made once the line passes
// kReleaseOnPoolBytes, and the pages the line does not reach are never touched); past it, it goes
// on in pieces.
constexpr std::size_t kGatherBytes = 4 << 20;
// A line shorter than this is joined on the loop: copying it is well under a millisecond.
constexpr std::size_t kJoinOnLoopBytes = 1 << 20;
// A line this long or longer is let go on a pool thread.
constexpr std::size_t kReleaseOnPoolBytes = 64 * 1024;

void ReleaseOnPool(std::vector<std::string>& pieces) {
  if (pieces.empty()) return;
  qo::parallel::FreeOnPool(std::move(pieces));
  pieces.clear();
}

// The pieces joined, and let go where the joining runs: on a worker, a long line's pieces, their
// list included, are given back there (freeing memory can be the moment the allocator hands tens of
// megabytes back to the system).
std::string Join(std::vector<std::string>& pieces, std::size_t total) {
  std::string out;
  out.reserve(total);
  for (std::string& piece : pieces) {
    out += piece;
    std::string().swap(piece);
  }
  std::vector<std::string>().swap(pieces);
  return out;
}

// The head of `text` (see LineHead), read with the fast branch's own tape a piece at a time (the
// items of one piece kept at once), so that a head that says "object" comes only with a text the
// fast branch reads whole. Runs on a worker: it touches no Python object.
LineHead ReadHead(std::string_view text) {
  using Kind = qo::json::TapeItem::Kind;
  qo::json::TapeReader::Options options;
  options.skip_byte_order_mark = true;
  qo::json::TapeReader reader(text, options);
  LineHead head;
  bool object = false;
  std::size_t depth = 0;     // containers open
  bool name_next = false;    // at the top level of the object: the next item is a member's name
  enum class Member : std::uint8_t { kOther, kId, kMethod } member = Member::kOther;  // whose value is next
  for (bool more = true; more;) {
    const qo::json::TapeReader::Status status = reader.Next(64 * 1024, 1 << 20);
    if (status == qo::json::TapeReader::Status::kRefused) return LineHead();
    more = status == qo::json::TapeReader::Status::kMore;
    for (const qo::json::TapeItem& item : reader.items()) {
      if (item.kind == Kind::kBigInteger) return LineHead();  // left to the general rules of its value
      if (depth == 0) {
        if (item.kind != Kind::kObject) return LineHead();
        object = true;
        depth = 1;
        name_next = true;
        continue;
      }
      if (depth == 1 && name_next) {
        if (item.kind == Kind::kEnd) {
          depth = 0;
          continue;
        }
        const std::string_view name = reader.Bytes(item);
        member = name == "id" ? Member::kId : name == "method" ? Member::kMethod : Member::kOther;
        name_next = false;
        continue;
      }
      if (depth == 1) {
        name_next = true;
        if (member == Member::kMethod) head.method = true;
        if (member == Member::kId) {
          head.id = item.kind == Kind::kInteger ? LineHead::Id::kInteger
                    : item.kind == Kind::kFloat ? LineHead::Id::kFloat
                                                : LineHead::Id::kNone;
          if (item.kind == Kind::kInteger) head.integer = item.integer;
          if (item.kind == Kind::kFloat) head.number = item.number;
        }
        member = Member::kOther;
      }
      if (item.kind == Kind::kArray || item.kind == Kind::kObject) ++depth;
      if (item.kind == Kind::kEnd) --depth;
    }
  }
  head.object = object;
  return head;
}

// The part `bytes` of the line being read, added to it.
void AddToLine(LineBuffer& b, std::string_view bytes) {
  if (b.pieces.empty() && b.line.size() + bytes.size() <= kGatherBytes) {
    // A line that has grown long is given its room at once (a short one grows as a string does).
    if (b.line.size() + bytes.size() >= kReleaseOnPoolBytes && b.line.capacity() < kGatherBytes) {
      b.line.reserve(kGatherBytes);
    }
    b.line += bytes;
  } else {
    if (b.pieces.empty()) b.pieces.push_back(std::move(b.line));
    b.line = std::string();
    b.pieces.emplace_back(bytes);
  }
  b.line_bytes += bytes.size();
}

// Lets go of the line read so far (its pieces on the pool).
void DropLine(LineBuffer& b) {
  if (b.line.capacity() >= kReleaseOnPoolBytes) b.pieces.push_back(std::move(b.line));
  b.line = std::string();
  ReleaseOnPool(b.pieces);
  b.line_bytes = 0;
}

}  // namespace

// The worker's job fills in the line (or its error) and posts the completion of the read that
// waits for it, when one does: a read cancelled while it waits leaves its completion here, which
// the next read replaces with its own.
struct LineJoin {
  std::mutex mutex;
  bool done = false;                                // guarded by mutex
  ServerLine line;                                  // the outcome, once done
  std::exception_ptr error;                         // or its failure
  std::optional<qo::py::LoopCompletion> waiter;     // guarded by mutex
};

namespace {

// Runs `work` on a worker as the buffer's join: the line it makes is the next one a read gives.
void StartJoin(LineBuffer& b, std::function<ServerLine()> work) {
  auto join = std::make_shared<LineJoin>();
  py::object unused;  // each read that waits has a completion of its own
  qo::py::LoopCompletion done = qo::py::PrepareCompletion(&unused);
  qo::py::internal::SubmitJob(
      [join, work = std::move(work)] {
        ServerLine line;
        std::exception_ptr error;
        try {
          line = work();
        } catch (...) {
          error = qo::py::CurrentError();
        }
        std::optional<qo::py::LoopCompletion> waiter;
        {
          std::lock_guard<std::mutex> lock(join->mutex);
          join->line = std::move(line);
          join->error = error;
          join->done = true;
          waiter.swap(join->waiter);
        }
        if (waiter) qo::py::PostCompletion(*waiter);
      },
      done);
  b.joining = std::move(join);
}

// The line the buffer's join makes, once it is made; the buffer is then left at the start of the
// next line. A read cancelled here leaves the join for the next read.
qo::py::Task<ServerLine> TakeJoinedLine(std::shared_ptr<LineBuffer> buffer) {
  std::shared_ptr<LineJoin> join = buffer->joining;
  for (;;) {
    py::object future;
    std::optional<qo::py::LoopCompletion> stale;
    {
      std::lock_guard<std::mutex> lock(join->mutex);
      if (join->done) break;
      stale.swap(join->waiter);  // a cancelled read's, whose future is done
      join->waiter = qo::py::PrepareCompletion(&future);
    }
    if (stale) qo::py::DropCompletion(*stale);
    co_await qo::py::Await(future);
  }
  buffer->joining.reset();
  if (join->error) std::rethrow_exception(join->error);
  ServerLine line = std::move(join->line);
  co_return line;
}

// The line `buffer` holds as one text, the buffer left at the start of the next line.
qo::py::Task<ServerLine> JoinedLine(std::shared_ptr<LineBuffer> buffer) {
  const std::size_t total = buffer->line_bytes;
  const bool read_head = buffer->late_reply_possible && total >= kJoinOnLoopBytes;
  buffer->line_bytes = 0;
  if (buffer->pieces.empty()) {
    // Gathered whole: the text is the line itself.
    auto text = std::make_shared<const std::string>(std::move(buffer->line));
    buffer->line = std::string();
    if (!read_head) {
      ServerLine out;
      out.line = HeldLine(text);
      co_return out;
    }
    StartJoin(*buffer, [text] {
      ServerLine out;
      out.head = ReadHead(*text);
      out.line = HeldLine(text);
      return out;
    });
  } else {
    auto pieces = std::make_shared<std::vector<std::string>>(std::move(buffer->pieces));
    buffer->pieces.clear();
    StartJoin(*buffer, [pieces, total, read_head] {
      ServerLine joined;
      joined.line = HeldLine(std::make_shared<const std::string>(Join(*pieces, total)));
      if (read_head) joined.head = ReadHead(*joined.line.text);
      return joined;
    });
  }
  co_return co_await TakeJoinedLine(buffer);
}

}  // namespace

HeldLine::~HeldLine() {
  if (!text || text->capacity() < kReleaseOnPoolBytes) return;
  try {
    qo::parallel::Post([owned = std::move(text)]() mutable {
      // The last holder: a line of tens of megabytes goes back a megabyte at a time (see ReturnPages).
      if (owned.use_count() == 1 && owned->capacity() >= qo::kReturnPagesBytes) {
        std::atomic_thread_fence(std::memory_order_acquire);  // after the other holders' last reads
        qo::ReturnPages(const_cast<char*>(owned->data()), owned->capacity());
      }
      owned.reset();
    });
  } catch (...) {
    // No memory for the job: the line goes here, with the last reference.
  }
}

bool RepliesToAnother(const LineHead& head, std::int64_t awaited) {
  if (!head.object || head.method) return false;
  switch (head.id) {
    case LineHead::Id::kInteger: return head.integer != awaited;
    case LineHead::Id::kFloat: return head.number != static_cast<double>(awaited);
    case LineHead::Id::kNone: return true;
  }
  return false;
}

qo::py::Task<ServerLine> ReadServerLine(py::object reader, std::shared_ptr<LineBuffer> buffer, int64_t limit) {
  LineBuffer& b = *buffer;
  const std::size_t most = limit < 0 ? std::string::npos : static_cast<std::size_t>(limit);
  struct Reading {
    LineBuffer& b;
    explicit Reading(LineBuffer& buffer) : b(buffer) { b.reading = true; }
    ~Reading() { b.reading = false; }
  } reading(b);
  if (b.joining) co_return co_await TakeJoinedLine(buffer);
  qo::py::LoopSlicer slicer;
  for (;;) {
    // What is read and not yet taken: the rest of the last read, else a new read's bytes, taken
    // straight off it (what follows the line's end is kept for the next line).
    py::object chunk;
    std::string_view rest;
    const bool kept = b.pending_at < b.pending.size();
    if (kept) {
      rest = std::string_view(b.pending).substr(b.pending_at);
    } else {
      b.pending.clear();
      b.pending_at = 0;
      chunk = co_await qo::py::Await(reader.attr("read")(kReadBytes));
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &size) < 0) throw py::error_already_set();
      if (size == 0) {
        // The stream has ended: a last line without its line feed is a line all the same.
        b.dropping = false;
        if (b.line_bytes == 0) co_return ServerLine();
        co_return co_await JoinedLine(buffer);
      }
      rest = std::string_view(data, static_cast<std::size_t>(size));
    }
    const std::size_t nl = rest.find('\n');
    const bool ends = nl != std::string_view::npos;
    const std::size_t take = ends ? nl + 1 : rest.size();
    ServerLine out;
    bool given = false;  // `out` is the answer
    bool joined = false;  // the line ended here and is to be joined
    if (b.dropping) {
      b.dropping = !ends;
    } else if (b.line_bytes + (ends ? nl : take) > most) {
      out.read_bytes = b.line_bytes + (ends ? nl : take);
      out.ended = ends;
      DropLine(b);
      b.dropping = !ends;
      out.too_long = true;
      given = true;
    } else if (ends && b.line_bytes == 0) {
      out.line = HeldLine(std::make_shared<const std::string>(rest.substr(0, take)));
      given = true;
    } else {
      AddToLine(b, rest.substr(0, take));
      joined = ends;
    }
    if (kept) {
      b.pending_at += take;
    } else {
      if (take < rest.size()) b.pending.assign(rest.substr(take));
      chunk = py::object();
    }
    if (given) co_return out;
    if (joined) co_return co_await JoinedLine(buffer);
    if (!kept) co_await slicer.Pass();
  }
}

qo::py::Task<std::string> UnreadOutput(py::object proc, std::shared_ptr<LineBuffer> buffer, std::size_t most,
                                       double seconds) {
  if (buffer->reading || buffer->dropping || buffer->joining) co_return std::string();
  if (!proc.attr("returncode").is_none()) {
    py::object reader = proc.attr("stdout");
    py::object chunk;
    try {
      chunk = co_await qo::py::WaitFor(reader.attr("read")(kReadBytes), seconds);
    } catch (py::error_already_set& e) {
      if (!e.matches(qo::py::TimeoutError())) throw;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (chunk && PyBytes_AsStringAndSize(chunk.ptr(), &data, &size) < 0) throw py::error_already_set();
    if (size > 0) {
      // Kept for the next read, after what it has not taken yet.
      LineBuffer& b = *buffer;
      b.pending.erase(0, b.pending_at);
      b.pending_at = 0;
      b.pending.append(data, static_cast<std::size_t>(size));
    }
  }
  const LineBuffer& b = *buffer;
  std::string_view started = b.line;
  if (!b.pieces.empty()) started = b.pieces.front();
  std::string out(started.substr(0, most));
  out += std::string_view(b.pending).substr(b.pending_at, most - out.size());
  co_return out;
}

}  // namespace qo::mod::tools::mcp
