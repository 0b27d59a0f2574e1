// The reader's fast branch: a JSON text read in one pass into a flat tape of its values in document
// order, a piece at a time, for readers that build values of their own from it (the bridge's Python
// values) without the library's tree. It reads every text json.loads reads to a value (that nests
// at most kMaxDepth levels), with what json.loads makes of it: integers of any length (as their digits), \u escapes of lone surrogates
// (in their three-byte form), numbers past a double's range (as infinity or zero), and NaN, Infinity
// and -Infinity. It refuses, for the general reader (ParseKeepingSurrogates) or json.loads to answer
// and explain, every other text: one that is not JSON (a blank text and a byte order mark included,
// unless the reader is told to skip the mark), one that is not UTF-8, and one nesting past kMaxDepth.
//
// Concurrency: one TapeReader per thread; it touches nothing but its text and itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qo::json {

struct TapeItem {
  // kArray and kObject open a container, kEnd closes the innermost one open; an object's items are
  // its members, each a kString (the name) followed by the member's value. A kBigInteger is an
  // integer int64 does not hold: its bytes are its text, an optional "-" then the digits. A
  // kConstant is NaN, Infinity or -Infinity spelled out (`number` its value), told apart from a
  // number that only reads as infinite (1e400) because json.loads gives the spelled ones as shared
  // objects. No member has an initialiser, so that the reader's row of items is made without
  // writing each one; TapeItem{} is all zeros (a kNull).
  enum class Kind : std::uint8_t {
    kNull, kFalse, kTrue, kInteger, kFloat, kString, kArray, kObject, kEnd, kBigInteger, kConstant
  };
  Kind kind;
  bool ascii;               // kString: every byte below 0x80
  bool decoded;             // kString: its bytes are the reader's (escapes resolved), else the text's
  bool surrogates;          // kString: holds a lone surrogate, in its three-byte form (Python's "surrogatepass")
  std::uint32_t size;       // kString, kBigInteger: its length in bytes
  union {
    std::int64_t integer;
    double number;
    std::size_t offset;  // kString, kBigInteger: where its bytes start
  };
};

class TapeReader {
 public:
  enum class Status {
    kMore,     // the items so far; the text goes on
    kDone,     // the last items: the text ended after one whole value
    kRefused,  // a text the tape leaves to the general reader (the items are of no use)
  };

  struct Options {
    bool skip_byte_order_mark = false;  // a leading UTF-8 byte order mark is skipped (json.loads does so in bytes)
  };

  // REQUIRES: `text` outlives the reader.
  explicit TapeReader(std::string_view text) : TapeReader(text, Options{}) {}
  TapeReader(std::string_view text, Options options);

  // Reads on: the next items of the text, replacing those of the last call, up to about `max_items`
  // of them or about `max_bytes` of the text, whichever comes first (a few more may come: at least
  // one value is read). A long integer counts for more than its bytes, as the quadratic cost of
  // making a number of its digits does.
  Status Next(std::size_t max_items, std::size_t max_bytes = SIZE_MAX);

  std::span<const TapeItem> items() const { return {items_.get(), count_}; }

  // The UTF-8 bytes of a kString item (the digits of a kBigInteger) of the last call. Valid until
  // the next call.
  std::string_view Bytes(const TapeItem& item) const {
    return (item.decoded ? std::string_view(decoded_) : text_).substr(item.offset, item.size);
  }

 private:
  enum class State : std::uint8_t { kValue, kName, kEnded };

  bool Number();
  bool Float(const unsigned char* start);
  bool String();
  bool EscapedString(const unsigned char* start, bool ascii);
  bool PushString(std::size_t offset, std::size_t size, bool ascii, bool decoded, bool surrogates);
  bool Literal(std::string_view word, TapeItem::Kind kind);
  bool Constant(std::string_view word, double value);
  TapeItem& Push(TapeItem::Kind kind);
  void SkipSpace();
  void MoreRoom();  // grows items_, keeping the first count_

  std::string_view text_;
  const unsigned char* p_;
  const unsigned char* end_;
  State state_ = State::kValue;
  bool refused_ = false;
  std::size_t extra_cost_ = 0;  // what the piece's long integers count for beyond their bytes
  std::vector<std::uint8_t> open_;  // per container open: 1 for an object, 0 for an array
  std::unique_ptr<TapeItem[]> items_;  // room for room_; the first count_ are the last call's
  std::size_t room_ = 0;
  std::size_t count_ = 0;
  std::string decoded_;
};

}  // namespace qo::json
