// Decoding of OpenAI-compatible chat-completion event streams into text pieces.
//
// Bytes of the response body go in, in pieces of any size; text pieces come out in order. Each line
// is read by itself (see sse::ReadDataLine): "[DONE]" ends the stream, a data line that is not JSON
// is reported as malformed and skipped, a chunk contributes the "content" of the first choice's
// "delta" when that is present and not empty. A chunk with an empty "choices" list (the usage-only
// chunk that ends a stream asked for usage, a content-filter chunk) contributes no text; its "usage"
// is read. A chunk of the wrong shape, or one nesting deeper than the JSON reader takes, ends the
// stream with a ChatStreamError.
//
// Concurrency: one decoder per stream, used by one thread at a time (the worker thread that reads
// the body). No Python.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sse/sse.hpp"

namespace qo::llm {

class ChatStreamError : public qo::Error {
 public:
  enum class Kind {
    kIndex,    // (no longer raised: a chunk with an empty "choices" list is read for its usage)
    kType,     // a chunk, choice, "choices" or "delta" of the wrong JSON type
    kUnicode,  // a line that is not UTF-8
    kTooDeep,  // a chunk nesting deeper than the JSON reader takes (json::kMaxDepth levels)
  };
  ChatStreamError(Kind kind, std::string message, std::string line = {}, size_t offset = 0)
      : qo::Error(qo::ErrorKind::kCorruption, message), kind_(kind), line_(std::move(line)), offset_(offset) {}
  Kind kind() const { return kind_; }
  const std::string& line() const { return line_; }  // kUnicode: the raw line
  size_t offset() const { return offset_; }          // kUnicode: the first bad byte in line()

 private:
  Kind kind_;
  std::string line_;
  size_t offset_;
};

// The token counts a chunk reported under "usage" (absent or non-integer counts read as 0).
struct ChatStreamUsage {
  long long prompt_tokens = 0;
  long long completion_tokens = 0;
  long long total_tokens = 0;
};

struct ChatStreamOutput {
  std::vector<std::string> pieces;     // text pieces, in order (UTF-8; a lone surrogate in its 3-byte form)
  std::vector<std::string> malformed;  // payloads of data lines that were not JSON, in order
  std::optional<ChatStreamUsage> usage;  // the last usage an empty-choices chunk reported
};

class ChatStreamDecoder {
 public:
  // Decodes the lines completed by `bytes`. Returns true once "[DONE]" has been read; the decoder
  // then ignores everything after it. Throws ChatStreamError.
  bool Feed(std::string_view bytes, ChatStreamOutput& out);

  // The body has ended: decodes a last line without terminator.
  void Finish(ChatStreamOutput& out);

  bool done() const { return done_; }

  // Whether Feed(bytes) reads `long_line` bytes or more at once (sse::LineSplitter::FeedsLong).
  bool FeedsLong(std::string_view bytes, size_t long_line) const { return !done_ && lines_.FeedsLong(bytes, long_line); }

 private:
  void Line(std::string_view line, ChatStreamOutput& out);

  sse::LineSplitter lines_;
  bool done_ = false;
};

// The text of one chunk payload (a JSON text) appended to `out`; false when the payload is not
// JSON. Throws ChatStreamError for a chunk of the wrong shape or nesting too deep.
bool DecodeChatChunk(std::string_view payload, ChatStreamOutput& out);

}  // namespace qo::llm
