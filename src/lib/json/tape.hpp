// The reader's fast branch: a JSON text scanned in one pass into a flat tape of its values, in
// document order, for readers that build values of their own from it (the bridge's Python values)
// without the library's tree. It takes the texts that messages, replies and files nearly always are
// and refuses, for the general reader (ParseKeepingSurrogates) to answer, every other one: text
// that is not JSON (a blank text, a byte order mark, NaN and Infinity included), a \u escape of a
// lone surrogate, an integer of 19 digits or more, a number a double cannot hold (1e400, 1e-400),
// nesting past kMaxDepth and containers of more than 2^32 - 1 items. What it takes, the general
// reader reads to the same values.
//
// Concurrency: pure functions; safe on any thread (large texts are scanned on a worker thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qo::json {

struct TapeItem {
  enum class Kind : std::uint8_t { kNull, kFalse, kTrue, kInteger, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool ascii = false;    // kString: every byte below 0x80
  bool decoded = false;  // kString: its bytes are in Tape::decoded (escapes resolved), else in the text
  // kString: its length in bytes; kArray: its items; kObject: its members, each a kString item (the
  // name) followed by the member's value.
  std::uint32_t size = 0;
  union {
    std::int64_t integer = 0;
    double number;
    std::size_t offset;  // kString: where its bytes start
  };
};

struct Tape {
  std::vector<TapeItem> items;  // the root value first, then each container's items after it
  std::string decoded;          // the bytes of the strings that held escapes
  std::size_t max_depth = 0;    // the deepest nesting of arrays and objects

  // The UTF-8 bytes of a kString item of the tape of `text`.
  std::string_view Bytes(const TapeItem& item, std::string_view text) const {
    return (item.decoded ? std::string_view(decoded) : text).substr(item.offset, item.size);
  }
};

// Scans `text` into `tape` (its former contents dropped); false when the text is one the tape
// refuses (see above), and `tape` then holds nothing of use.
bool ScanTape(std::string_view text, Tape& tape);

}  // namespace qo::json
