// The tape reader: one pass over a JSON text, in pieces, into flat items (see tape.hpp).
#include "lib/json/tape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "lib/json/json.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::json {

namespace {

// What a byte is inside a JSON string: 0 taken as it is (printable ASCII), 1 the closing quote,
// 2 a backslash, 3 a control character (refused), 4 the first byte of a multi-byte character.
constexpr std::array<std::uint8_t, 256> kStringBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 3;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 4;
  t['"'] = 1;
  t['\\'] = 2;
  return t;
}();

bool IsJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The end of the run of bytes from `p` that a string takes as they are (kStringBytes 0): a word of
// eight bytes at a time while one lies before `end`, then a byte at a time.
[[gnu::always_inline]] inline const unsigned char* PlainRunEnd(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  // The high bit of every byte of `w` below `n` (n <= 0x80; 1: a zero byte), and perhaps of bytes
  // above the first such one (a borrow goes up): nonzero exactly when there is one, and its lowest
  // bit is the first one's.
  constexpr auto below = [](std::uint64_t w, std::uint64_t n) { return (w - n * kOnes) & ~w & kHighs; };
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte of 0x80 or above, a control character, a quote or a backslash ends the run.
    const std::uint64_t stops =
        (w & kHighs) | below(w, 0x20) | below(w ^ ('"' * kOnes), 1) | below(w ^ ('\\' * kOnes), 1);
    if (stops != 0) {
      // In a little-endian word the lowest byte is the first.
      if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(stops) / 8;
      break;
    }
    p += 8;
  }
  while (p < end && kStringBytes[*p] == 0) ++p;
  return p;
}

// The length of the well-formed UTF-8 character at p (its first byte 0x80 or above), 0 when it is
// not one.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  return Utf8SequenceLength(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
}

// The value of a number the text spells past a double's range, as Python's float() reads it: an
// infinity when its magnitude is at least 1 (it overflowed), else a zero (it underflowed); signed.
// `text` matches the number grammar and has a digit other than 0.
double OutOfRange(std::string_view text) {
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  // The power of ten of the first digit other than 0, before the exponent.
  std::int64_t power = 0;
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  while (i < text.size() && IsDigit(static_cast<unsigned char>(text[i]))) ++integer_digits, ++i;
  std::size_t first = 0;
  while (first < integer_digits && text[first] == '0') ++first;
  if (first < integer_digits) {
    power = static_cast<std::int64_t>(integer_digits - first) - 1;
  } else if (i < text.size() && text[i] == '.') {
    std::size_t f = i + 1;
    while (f < text.size() && text[f] == '0') ++f;
    power = -static_cast<std::int64_t>(f - i);
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    const bool minus = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    constexpr std::int64_t kFar = std::int64_t{1} << 40;  // past any text's count of digits
    for (; i < text.size(); ++i) exponent = std::min(kFar, exponent * 10 + (text[i] - '0'));
    if (minus) exponent = -exponent;
  }
  const double magnitude = power + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

TapeReader::TapeReader(std::string_view text, Options options)
    : text_(text), p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {
  if (options.skip_byte_order_mark && text.starts_with("\xEF\xBB\xBF")) p_ += 3;
  room_ = std::min<std::size_t>(text.size() / 5 + 4, 4096);  // about one item per 5 bytes
  items_ = std::make_unique_for_overwrite<TapeItem[]>(room_);
}

void TapeReader::MoreRoom() {
  room_ = room_ * 2 + 64;
  std::unique_ptr<TapeItem[]> more = std::make_unique_for_overwrite<TapeItem[]>(room_);
  std::copy_n(items_.get(), count_, more.get());
  items_ = std::move(more);
}

[[gnu::always_inline]] inline TapeItem& TapeReader::Push(TapeItem::Kind kind) {
  if (count_ == room_) MoreRoom();
  TapeItem& item = items_[count_++];
  item = TapeItem{};
  item.kind = kind;
  return item;
}

[[gnu::always_inline]] inline void TapeReader::SkipSpace() {
  const unsigned char* p = p_;  // a local: a store through p_ at every byte otherwise (a byte may alias it)
  while (p < end_ && IsJsonSpace(static_cast<char>(*p))) ++p;
  p_ = p;
}

[[gnu::always_inline]] inline bool TapeReader::Literal(std::string_view word, TapeItem::Kind kind) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
  p_ += word.size();
  Push(kind);
  return true;
}

bool TapeReader::Constant(std::string_view word, double value) {
  if (!Literal(word, TapeItem::Kind::kConstant)) return false;
  items_[count_ - 1].number = value;
  return true;
}

[[gnu::always_inline]] inline bool TapeReader::PushString(std::size_t offset, std::size_t size, bool ascii,
                                                           bool decoded, bool surrogates) {
  if (size > UINT32_MAX) return false;
  TapeItem& item = Push(TapeItem::Kind::kString);
  item.ascii = ascii;
  item.decoded = decoded;
  item.surrogates = surrogates;
  item.size = static_cast<std::uint32_t>(size);
  item.offset = offset;
  return true;
}

// The string whose opening quote is at p_.
[[gnu::always_inline]] inline bool TapeReader::String() {
  ++p_;
  const unsigned char* start = p_;
  bool ascii = true;
  for (;;) {
    p_ = PlainRunEnd(p_, end_);
    if (p_ == end_) return false;
    const std::uint8_t what = kStringBytes[*p_];
    if (what == 1) break;
    if (what == 2) return EscapedString(start, ascii);
    if (what == 3) return false;
    const std::size_t length = Utf8Length(p_, end_);
    if (length == 0) return false;
    ascii = false;
    p_ += length;
  }
  const std::size_t size = static_cast<std::size_t>(p_ - start);
  ++p_;
  return PushString(static_cast<std::size_t>(start - reinterpret_cast<const unsigned char*>(text_.data())), size,
                    ascii, false, false);
}

TapeReader::Status TapeReader::Next(std::size_t max_items, std::size_t max_bytes) {
  count_ = 0;
  extra_cost_ = 0;
  decoded_.clear();
  if (refused_) return Status::kRefused;
  const unsigned char* const piece = p_;
  auto piece_full = [&] {
    return count_ >= max_items ||
           (count_ > 0 && static_cast<std::size_t>(p_ - piece) + extra_cost_ >= max_bytes);
  };
  // The states of the read: a value is expected; a member's name is expected; a value has ended.
  // Each is where a call that has given enough items stops, and where the next one goes on.
  switch (state_) {
    case State::kValue: goto value;
    case State::kName: goto name;
    case State::kEnded: goto ended;
  }
value:
  if (piece_full()) {
    state_ = State::kValue;
    return Status::kMore;
  }
  SkipSpace();
  if (p_ == end_) goto refused;
  switch (*p_) {
    case '{':
    case '[': {
      const bool object = *p_ == '{';
      if (open_.size() >= kMaxDepth) goto refused;
      open_.push_back(object ? 1 : 0);
      Push(object ? TapeItem::Kind::kObject : TapeItem::Kind::kArray);
      ++p_;
      SkipSpace();
      if (p_ < end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        open_.pop_back();
        Push(TapeItem::Kind::kEnd);
        goto ended;
      }
      if (object) goto name;
      goto value;
    }
    case '"':
      if (!String()) goto refused;
      goto ended;
    case 't':
      if (!Literal("true", TapeItem::Kind::kTrue)) goto refused;
      goto ended;
    case 'f':
      if (!Literal("false", TapeItem::Kind::kFalse)) goto refused;
      goto ended;
    case 'n':
      if (!Literal("null", TapeItem::Kind::kNull)) goto refused;
      goto ended;
    case 'N':
      if (!Constant("NaN", std::numeric_limits<double>::quiet_NaN())) goto refused;
      goto ended;
    case 'I':
      if (!Constant("Infinity", std::numeric_limits<double>::infinity())) goto refused;
      goto ended;
    default:
      if (!Number()) goto refused;
      goto ended;
  }
name:
  if (piece_full()) {
    state_ = State::kName;
    return Status::kMore;
  }
  SkipSpace();
  if (p_ == end_ || *p_ != '"' || !String()) goto refused;
  SkipSpace();
  if (p_ == end_ || *p_ != ':') goto refused;
  ++p_;
  goto value;
ended:
  SkipSpace();
  if (open_.empty()) {
    if (p_ != end_) goto refused;
    state_ = State::kEnded;
    refused_ = true;  // nothing more to read: a further call refuses
    return Status::kDone;
  }
  if (p_ == end_) goto refused;
  if (*p_ == ',') {
    ++p_;
    if (open_.back()) goto name;
    goto value;
  }
  if (*p_ != (open_.back() ? '}' : ']')) goto refused;
  ++p_;
  open_.pop_back();
  Push(TapeItem::Kind::kEnd);
  goto ended;
refused:
  refused_ = true;
  return Status::kRefused;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, or -Infinity. An integer (neither fraction nor
// exponent) is an int64 when it fits one, else its digits; any other number is a double.
bool TapeReader::Number() {
  const unsigned char* start = p_;
  if (*p_ == '-') {
    ++p_;
    if (p_ < end_ && *p_ == 'I') {
      p_ = start;
      return Constant("-Infinity", -std::numeric_limits<double>::infinity());
    }
  }
  if (p_ == end_) return false;
  const unsigned char* digits = p_;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  } else {
    return false;
  }
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return Float(start);
  const std::size_t integer_digits = static_cast<std::size_t>(p_ - digits);
  if (integer_digits <= 19) {
    std::int64_t value = 0;
    const std::from_chars_result read =
        std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), value);
    if (read.ec == std::errc()) {
      Push(TapeItem::Kind::kInteger).integer = value;
      return true;
    }
  }
  const std::size_t size = static_cast<std::size_t>(p_ - start);
  if (size > UINT32_MAX) return false;
  TapeItem& item = Push(TapeItem::Kind::kBigInteger);
  item.size = static_cast<std::uint32_t>(size);
  item.offset = static_cast<std::size_t>(start - reinterpret_cast<const unsigned char*>(text_.data()));
  // Making a number of d decimal digits takes time of the order of d * d: a 4,300-digit one (the
  // interpreter's default limit) takes about as long as building 100 KB of text, and counts for that.
  extra_cost_ += integer_digits / 16 * (integer_digits / 12);
  return true;
}

// The rest of a number with a fraction or an exponent, its integer part read from `start` to p_.
bool TapeReader::Float(const unsigned char* start) {
  if (*p_ == '.') {
    ++p_;
    const unsigned char* digits = p_;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
    if (p_ == digits) return false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const unsigned char* digits = p_;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
    if (p_ == digits) return false;
  }
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(p_);
  double value = 0.0;
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ec == std::errc::result_out_of_range) {
    value = OutOfRange(std::string_view(first, static_cast<std::size_t>(last - first)));
  } else if (read.ec != std::errc() || read.ptr != last) {
    return false;
  }
  Push(TapeItem::Kind::kFloat).number = value;
  return true;
}

// The rest of a string from its first backslash at p_; `start` is where its bytes began.
bool TapeReader::EscapedString(const unsigned char* start, bool ascii) {
  std::string& out = decoded_;
  const std::size_t offset = out.size();
  bool surrogates = false;
  out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  for (;;) {
    const unsigned char* run = p_;
    while (p_ < end_ && kStringBytes[*p_] == 0) ++p_;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    if (p_ == end_) return false;
    const std::uint8_t what = kStringBytes[*p_];
    if (what == 1) break;
    if (what == 3) return false;
    if (what == 4) {
      const std::size_t length = Utf8Length(p_, end_);
      if (length == 0) return false;
      ascii = false;
      out.append(reinterpret_cast<const char*>(p_), length);
      p_ += length;
      continue;
    }
    const char* at = reinterpret_cast<const char*>(p_) + 1;
    const std::int32_t cp = DecodeEscape(at, reinterpret_cast<const char*>(end_), &out);
    if (cp < 0) return false;
    p_ = reinterpret_cast<const unsigned char*>(at);
    if (IsSurrogate(cp)) surrogates = true;
    if (cp >= 0x80) ascii = false;
  }
  ++p_;
  return PushString(offset, out.size() - offset, ascii, true, surrogates);
}

}  // namespace qo::json
