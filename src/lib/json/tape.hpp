// The reader's fast branch: a JSON text read in one pass into a flat tape of its values in document
// order, a piece at a time, for readers that build values of their own from it (the bridge's Python
// values) without the library's tree. It takes the texts that messages, replies and files nearly
// always are and refuses, for the general reader (ParseKeepingSurrogates) to answer, every other
// one: text that is not JSON (a blank text, a byte order mark, NaN and Infinity included), a \u
// escape of a lone surrogate, an integer of 19 digits or more, a number a double cannot hold
// (1e400, 1e-400) and nesting past kMaxDepth. What it takes, the general reader reads to the same
// values.
//
// Concurrency: one TapeReader per thread; it touches nothing but its text and itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qo::json {

struct TapeItem {
  // kArray and kObject open a container, kEnd closes the innermost one open; an object's items are
  // its members, each a kString (the name) followed by the member's value.
  enum class Kind : std::uint8_t { kNull, kFalse, kTrue, kInteger, kFloat, kString, kArray, kObject, kEnd };
  Kind kind = Kind::kNull;
  bool ascii = false;    // kString: every byte below 0x80
  bool decoded = false;  // kString: its bytes are the reader's (escapes resolved), else the text's
  std::uint32_t size = 0;  // kString: its length in bytes
  union {
    std::int64_t integer = 0;
    double number;
    std::size_t offset;  // kString: where its bytes start
  };
};

class TapeReader {
 public:
  enum class Status {
    kMore,     // the items so far; the text goes on
    kDone,     // the last items: the text ended after one whole value
    kRefused,  // a text the tape leaves to the general reader (the items are of no use)
  };

  // REQUIRES: `text` outlives the reader.
  explicit TapeReader(std::string_view text);

  // Reads on: the next items of the text, about `max_items` of them (a few more may come), replacing
  // those of the last call.
  Status Next(std::size_t max_items);

  std::span<const TapeItem> items() const { return {items_.data(), count_}; }

  // The UTF-8 bytes of a kString item of the last call. Valid until the next call.
  std::string_view Bytes(const TapeItem& item) const {
    return (item.decoded ? std::string_view(decoded_) : text_).substr(item.offset, item.size);
  }

 private:
  enum class State : std::uint8_t { kValue, kName, kEnded };

  bool Number();
  bool String();
  bool EscapedString(const unsigned char* start, bool ascii);
  bool PushString(std::size_t offset, std::size_t size, bool ascii, bool decoded);
  bool Literal(std::string_view word, TapeItem::Kind kind);
  TapeItem& Push(TapeItem::Kind kind);
  void SkipSpace();

  std::string_view text_;
  const unsigned char* p_;
  const unsigned char* end_;
  State state_ = State::kValue;
  bool refused_ = false;
  std::vector<std::uint8_t> open_;  // per container open: 1 for an object, 0 for an array
  std::vector<TapeItem> items_;  // the first count_ are the last call's
  std::size_t count_ = 0;
  std::string decoded_;
};

}  // namespace qo::json
