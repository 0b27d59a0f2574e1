// Incremental reading of server-sent event streams.
//
// Bytes arrive in pieces of any size: one byte at a time, a CR and its LF in different pieces, a
// multi-byte UTF-8 character cut in two. LineSplitter turns them into complete lines (terminated by
// LF, CR or CRLF, the terminator removed) and drops a UTF-8 byte-order mark at the very start.
// EventParser builds events from those lines (fields "data", "event", "id", "retry"; comment lines
// beginning with ":"; an event ends at a blank line). DataLine() reads a single line the way
// OpenAI-compatible chat streams are read: only "data:" lines count, each by itself.
//
// Bounds: a line may hold at most max_line_bytes (16 MiB unless set); a longer one ends the stream
// with LineTooLong rather than growing the carry-over buffer without end.
//
// Concurrency: objects hold per-stream state and belong to one thread at a time. No allocation per
// byte: lines are handed out as views into the piece or into one carry-over buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qo::sse {

// A line longer than the splitter's cap. The message names the cap.
class LineTooLong : public std::length_error {
 public:
  explicit LineTooLong(size_t max_line_bytes);
  size_t max_line_bytes() const { return max_; }

 private:
  size_t max_;
};

inline constexpr size_t kDefaultMaxLineBytes = size_t{16} << 20;

// `text` when it holds at most `limit` bytes; otherwise its first bytes up to `limit` (cut at a UTF-8
// character boundary) followed by "... (N bytes)": for logging lines a peer sent.
std::string ShortPrefix(std::string_view text, size_t limit = 200);

class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line_bytes = kDefaultMaxLineBytes) : max_line_(max_line_bytes) {}

  // Calls on_line(std::string_view) for every line completed by `piece`, in order. The view is valid
  // only during the call.
  template <class OnLine>
  void Feed(std::string_view piece, OnLine&& on_line);

  // Ends the stream: a last line without terminator is handed out.
  template <class OnLine>
  void Finish(OnLine&& on_line);

  // Bytes of an unfinished line held back so far.
  size_t pending() const { return carry_.size(); }

  // Whether Feed(piece) reads or moves `bytes` bytes or more at once: a piece that long, one that
  // ends a line that long (with the bytes held back), or one that moves that many held bytes to a
  // larger buffer. A caller may then feed it where a long step does no harm (off the event loop).
  bool FeedsLong(std::string_view piece, size_t bytes) const {
    if (piece.size() >= bytes) return true;
    if (carry_.size() + piece.size() < bytes) return false;
    return carry_.size() + piece.size() > carry_.capacity() || piece.find_first_of("\r\n") != std::string_view::npos;
  }

 private:
  // Returns false while the start of the stream could still be a byte-order mark.
  bool StripBom(std::string_view& piece);

  void CheckLength(size_t bytes) const {
    if (bytes > max_line_) throw LineTooLong(max_line_);
  }

  size_t max_line_;
  std::string carry_;
  bool after_cr_ = false;  // the previous piece ended with CR: a leading LF belongs to it
  bool bom_done_ = false;
  std::string bom_prefix_;
};

struct Event {
  std::string type = "message";  // the "event" field, "message" when none was given
  std::string data;              // "data" fields joined with LF
  std::string id;                // last event id seen on the stream
  std::optional<int64_t> retry;  // "retry" field of this event, when given as digits
};

class EventParser {
 public:
  // Calls on_event(const Event&) for every event completed by `piece`.
  template <class OnEvent>
  void Feed(std::string_view piece, OnEvent&& on_event);

  // Ends the stream. An event not closed by a blank line is dropped, as the format requires.
  template <class OnEvent>
  void Finish(OnEvent&& on_event);

 private:
  template <class OnEvent>
  void Line(std::string_view line, OnEvent& on_event);

  LineSplitter lines_;
  Event event_;
  bool has_data_ = false;
  std::string last_id_;
};

// How a single line of an OpenAI-compatible chat stream reads.
enum class DataLineKind {
  kSkip,  // not a data line, or a data line with nothing after white space
  kDone,  // the "[DONE]" marker
  kData,  // a data line with a payload
};

struct DataLine {
  DataLineKind kind = DataLineKind::kSkip;
  std::string_view payload;  // for kData: the text after "data:", white space removed at both ends
};

// Reads `line`: white space (as str.strip sees it in the decoded text) is removed at both ends, then only a line beginning with "data:" (exact
// case) counts; its payload is what follows, white space removed at both ends.
DataLine ReadDataLine(std::string_view line);


// ---------------------------------------------------------------------------------------------

template <class OnLine>
void LineSplitter::Feed(std::string_view piece, OnLine&& on_line) {
  if (!bom_done_ && !StripBom(piece)) return;
  if (piece.empty()) return;
  if (after_cr_) {
    after_cr_ = false;
    if (piece.front() == '\n') piece.remove_prefix(1);
  }
  size_t start = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\n' && c != '\r') continue;
    if (carry_.empty()) {
      CheckLength(i - start);
      on_line(piece.substr(start, i - start));
    } else {
      CheckLength(carry_.size() + (i - start));
      carry_.append(piece.data() + start, i - start);
      on_line(std::string_view(carry_));
      carry_.clear();
    }
    if (c == '\r') {
      if (i + 1 < piece.size()) {
        if (piece[i + 1] == '\n') ++i;
      } else {
        after_cr_ = true;
      }
    }
    start = i + 1;
  }
  if (start < piece.size()) {
    CheckLength(carry_.size() + (piece.size() - start));
    carry_.append(piece.data() + start, piece.size() - start);
  }
}

template <class OnLine>
void LineSplitter::Finish(OnLine&& on_line) {
  if (!bom_done_) {
    bom_done_ = true;
    std::string rest;
    rest.swap(bom_prefix_);
    if (!rest.empty()) Feed(rest, on_line);
  }
  if (!carry_.empty()) {
    std::string last;
    last.swap(carry_);
    on_line(std::string_view(last));
  }
  after_cr_ = false;
}

template <class OnEvent>
void EventParser::Feed(std::string_view piece, OnEvent&& on_event) {
  lines_.Feed(piece, [&](std::string_view line) { Line(line, on_event); });
}

template <class OnEvent>
void EventParser::Finish(OnEvent&& on_event) {
  lines_.Finish([&](std::string_view line) { Line(line, on_event); });
  event_ = Event();
  has_data_ = false;
}

template <class OnEvent>
void EventParser::Line(std::string_view line, OnEvent& on_event) {
  if (line.empty()) {
    if (has_data_) {
      if (!event_.data.empty() && event_.data.back() == '\n') event_.data.pop_back();
      event_.id = last_id_;
      on_event(static_cast<const Event&>(event_));
    }
    event_ = Event();
    has_data_ = false;
    return;
  }
  if (line.front() == ':') return;  // comment
  std::string_view field = line;
  std::string_view value;
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    event_.data.append(value);
    event_.data.push_back('\n');
    has_data_ = true;
  } else if (field == "event") {
    event_.type = value.empty() ? "message" : std::string(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  } else if (field == "retry") {
    if (!value.empty() && value.size() < 18 && value.find_first_not_of("0123456789") == std::string_view::npos) {
      event_.retry = std::stoll(std::string(value));
    }
  }
}

}  // namespace qo::sse
