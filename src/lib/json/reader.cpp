// The reader: the library's parser under a nesting limit, the retries that keep lone surrogates
// and integers past a double's range, and the fast branch that scans the usual texts into a tape.
#include "lib/json/json.hpp"
#include "lib/json/tape.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qo::json {

namespace {

// U+FDD0, a noncharacter, marks a lone surrogate in the rewritten text: the marker then the
// surrogate's four hexadecimal digits. A U+FDD0 of the text itself is written as two markers.
constexpr std::string_view kMarkerEscape = "\\ufdd0";
constexpr std::string_view kMarker = "\xEF\xB7\x90";


// The code unit of the \uXXXX escape at text[i] (the backslash), or -1.
int32_t EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = AsciiHexValue(text[i + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The text with each lone-surrogate escape inside a string replaced by the marker form; nullopt
// when it holds none (nothing to retry).
std::optional<std::string> MarkLoneSurrogates(std::string_view text) {
  std::string out;
  bool found = false;
  bool in_string = false;
  size_t copied = 0;
  auto flush = [&](size_t upto) {
    out.append(text.substr(copied, upto - copied));
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (text.compare(i, kMarker.size(), kMarker) == 0) {
      flush(i);
      out.append(kMarkerEscape).append(kMarkerEscape);
      i += kMarker.size();
      copied = i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const int32_t unit = EscapedUnit(text, i);
    if (unit < 0) {
      i += 2;  // another escape (or a malformed one, which the parser refuses)
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;  // a pair: one character beyond the basic plane
        continue;
      }
    }
    if (unit == 0xFDD0 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      flush(i);
      out.append(kMarkerEscape);
      if (unit == 0xFDD0) {
        out.append(kMarkerEscape);
      } else {
        found = true;
        out.append(text.substr(i + 2, 4));
      }
      i += 6;
      copied = i;
      continue;
    }
    i += 6;
  }
  if (!found) return std::nullopt;
  flush(text.size());
  return out;
}

// A string of the marked text's value with the markers undone.
void UnmarkText(std::string& s) {
  if (s.find(kMarker) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t at = s.find(kMarker, i);
    if (at == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    out.append(s, i, at - i);
    i = at + kMarker.size();
    if (s.compare(i, kMarker.size(), kMarker) == 0) {
      out.append(kMarker);
      i += kMarker.size();
      continue;
    }
    uint32_t unit = 0;
    for (size_t k = 0; k < 4 && i + k < s.size(); ++k) unit = unit * 16 + static_cast<uint32_t>(AsciiHexValue(s[i + k]));
    AppendUtf8(out, unit);
    i += 4;
  }
  s = std::move(out);
}

// Undoes the markers in every string and member name, without recursion (nesting may be deep).
void Unmark(Json& root) {
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      UnmarkText(node->get_ref<std::string&>());
    } else if (node->is_array()) {
      for (Json& item : *node) pending.push_back(&item);
    } else if (node->is_object()) {
      bool marked_key = false;
      for (auto& [key, value] : node->items()) {
        if (key.find(kMarker) != std::string::npos) marked_key = true;
      }
      if (marked_key) {
        Json rebuilt = Json::object();
        for (auto& [key, value] : node->items()) {
          std::string name = key;
          UnmarkText(name);
          rebuilt[name] = std::move(value);
        }
        *node = std::move(rebuilt);
      }
      for (auto& [key, value] : node->items()) pending.push_back(&value);
    }
  }
}

// True for the text of a JSON integer: an optional "-" then digits, nothing else.
bool IsIntegerText(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True when the integer text fits neither int64 nor uint64: the parser then reads it as a double.
bool Past64Bits(std::string_view text) {
  const char* end = text.data() + text.size();
  if (text.front() == '-') {
    int64_t value = 0;
    return std::from_chars(text.data(), end, value).ec == std::errc::result_out_of_range;
  }
  uint64_t value = 0;
  return std::from_chars(text.data(), end, value).ec == std::errc::result_out_of_range;
}

// The text with every integer past 64 bits outside its strings replaced by 2^64, padded with spaces
// to the integer's own length (so every offset stays where it was), each replaced integer's text
// appended to `digits` in text order. 2^64 is the shortest integer the parser reads as a double and
// a finite one: an integer of more digits than a double's range holds is refused as an overflow.
std::string ShortenLongIntegers(std::string_view text, std::vector<std::string>& digits) {
  constexpr std::string_view kStandIn = "18446744073709551616";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = StringEnd(text, i);
      const std::size_t stop = close < text.size() ? close + 1 : close;
      out.append(text, i, stop - i);
      i = stop;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    const std::string_view token = text.substr(i, end - i);
    if (token.size() >= kStandIn.size() && IsIntegerText(token) && Past64Bits(token)) {
      digits.emplace_back(token);
      out.append(kStandIn).append(token.size() - kStandIn.size(), ' ');
    } else {
      out.append(token);
    }
    i = end;
  }
  return out;
}

}  // namespace

namespace {

// Builds the value as the library's own reader does, and stops at the bracket that would open a
// level past kMaxDepth: the parser itself keeps its levels on the heap, but whatever copies,
// compares or writes the value afterwards recurses once a level.
class DepthLimitedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `shortened`, when given, holds the digits of the integers ShortenLongIntegers replaced in the
  // text being read, in text order.
  DepthLimitedBuilder(Json& root, LongIntegers integers, const std::vector<std::string>* shortened)
      : dom_(root, /*allow_exceptions_=*/false), integers_(integers), shortened_(shortened) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    // `text` is the number as it stands in the text; one without fraction or exponent arrives here
    // only when it is past 64 bits.
    if (integers_ == LongIntegers::kAsDigits && IsIntegerText(text)) {
      const std::string& digits = shortened_ != nullptr && next_ < shortened_->size() ? (*shortened_)[next_++] : text;
      binary_t big(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
      return dom_.binary(big);
    }
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool key(string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t size) { return Enter() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return Enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    // 406: a number past a double's range; for an integer kept as digits that is no fault.
    integer_overflow_ = integers_ == LongIntegers::kAsDigits && ex.id == 406 && IsIntegerText(last_token);
    error_byte_ = position;
    error_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool integer_overflow() const { return integer_overflow_; }
  std::size_t error_byte() const { return error_byte_; }
  std::string& error() { return error_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  LongIntegers integers_;
  const std::vector<std::string>* shortened_;
  std::size_t next_ = 0;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool integer_overflow_ = false;
  std::size_t error_byte_ = 0;
  std::string error_;
};

// One parse of `text`; false, with `error` filled, when refused.
bool ReadOnce(std::string_view text, Json& value, ReadError& error, LongIntegers integers,
              const std::vector<std::string>* shortened, bool* integer_overflow) {
  DepthLimitedBuilder builder(value, integers, shortened);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return true;
  error.too_deep = builder.too_deep();
  error.byte = builder.error_byte();
  error.message = std::move(builder.error());
  if (integer_overflow != nullptr) *integer_overflow = builder.integer_overflow();
  return false;
}

// `text` parsed under the nesting limit; a discarded value, with `error` filled, when refused. An
// integer kept as digits that is past a double's range stops the parser, which reads it as a double
// first: the text is then read again with such integers shortened, their digits kept aside.
Json Read(std::string_view text, ReadError& error, LongIntegers integers) {
  Json value;
  bool integer_overflow = false;
  if (ReadOnce(text, value, error, integers, nullptr, &integer_overflow)) return value;
  if (integer_overflow) {
    std::vector<std::string> digits;
    const std::string shortened = ShortenLongIntegers(text, digits);
    Json again;
    error = ReadError{};
    if (ReadOnce(shortened, again, error, integers, &digits, nullptr)) return again;
  }
  return Json(Json::value_t::discarded);
}

// The refusal of a text nesting past the limit, naming the limit and where the level too many
// opens: its line and column (1-based) and its character offset, all counted in characters.
void DescribeTooDeep(std::string_view text, ReadError& error) {
  error.too_deep = true;
  error.byte = DeeperThan(text);
  std::size_t line = 1, column = 1, chars = 0;
  for (std::size_t i = 0; i < error.byte && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the same character
    ++chars;
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  error.message = "JSON nested too deeply: arrays and objects nest at most " + std::to_string(kMaxDepth) +
                  " levels, and level " + std::to_string(kMaxDepth + 1) + " opens at line " + std::to_string(line) +
                  " column " + std::to_string(column) + " (char " + std::to_string(chars) + ")";
}

}  // namespace

std::size_t DeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        i = StringEnd(text, i);
        break;
      case '[':
      case '{':
        if (++depth > limit) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return text.size();
}

bool Accepts(std::string_view text) {
  // The library's own check builds nothing and keeps its levels on the heap; in a JSON text every
  // bracket outside a string opens or closes a level, so the bracket count is the nesting.
  return DeeperThan(text) == text.size() && Json::accept(text.begin(), text.end(), /*ignore_comments=*/false);
}

Json ParseQuiet(std::string_view text, ReadError* error, LongIntegers integers) {
  ReadError first;
  Json value = Read(text, first, integers);
  if (!value.is_discarded() || error == nullptr) return value;
  if (first.too_deep) {
    DescribeTooDeep(text, first);
  } else {
    first.message = text::ToValidUtf8(first.message);  // it quotes the bytes it stopped at
  }
  *error = std::move(first);
  return value;
}

Json ParseKeepingSurrogates(std::string_view text, ReadError* error, LongIntegers integers) {
  ReadError first;
  Json value = Read(text, first, integers);
  if (!value.is_discarded()) return value;
  if (!first.too_deep) {
    if (std::optional<std::string> marked = MarkLoneSurrogates(text)) {
      ReadError again;
      Json retried = Read(*marked, again, integers);
      if (!retried.is_discarded()) {
        Unmark(retried);
        return retried;
      }
      // A syntax fault is reported as the first reading found it, in the caller's own text.
      first.too_deep = again.too_deep;
    }
  }
  if (error != nullptr) {
    if (first.too_deep) {
      DescribeTooDeep(text, first);
    } else {
      first.message = text::ToValidUtf8(first.message);  // it quotes the bytes it stopped at
    }
    *error = std::move(first);
  }
  return value;
}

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

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at p (its first byte 0x80 or above), 0 when it is
// not one (overlong forms, surrogates and code points past U+10FFFF are not).
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (b == 0xED && p[1] > 0x9F) return 0;   // a surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
    if (b == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (b == 0xF4 && p[1] > 0x8F) return 0;   // past U+10FFFF
    return 4;
  }
  return 0;
}

// The code unit of the four hexadecimal digits at p, or -1.
std::int32_t HexUnit(const unsigned char* p, const unsigned char* end) {
  if (end - p < 4) return -1;
  std::int32_t unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = AsciiHexValue(static_cast<char>(p[k]));
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

}  // namespace

TapeReader::TapeReader(std::string_view text)
    : text_(text), p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {
  items_.resize(std::min<std::size_t>(text.size() / 5 + 4, 4096));  // about one item per 5 bytes
}

[[gnu::always_inline]] inline TapeItem& TapeReader::Push(TapeItem::Kind kind) {
  if (count_ == items_.size()) items_.resize(items_.size() * 2 + 64);
  TapeItem& item = items_[count_++];
  item = TapeItem{};
  item.kind = kind;
  return item;
}

[[gnu::always_inline]] inline void TapeReader::SkipSpace() {
  while (p_ < end_ && IsJsonSpace(static_cast<char>(*p_))) ++p_;
}

[[gnu::always_inline]] inline bool TapeReader::Literal(std::string_view word, TapeItem::Kind kind) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
  p_ += word.size();
  Push(kind);
  return true;
}

[[gnu::always_inline]] inline bool TapeReader::PushString(std::size_t offset, std::size_t size, bool ascii, bool decoded) {
  if (size > UINT32_MAX) return false;
  TapeItem& item = Push(TapeItem::Kind::kString);
  item.ascii = ascii;
  item.decoded = decoded;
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
    while (p_ < end_ && kStringBytes[*p_] == 0) ++p_;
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
                    ascii, false);
}

TapeReader::Status TapeReader::Next(std::size_t max_items) {
  count_ = 0;
  decoded_.clear();
  if (refused_) return Status::kRefused;
  // The states of the read: a value is expected; a member's name is expected; a value has ended.
  // Each is where a call that has given enough items stops, and where the next one goes on.
  switch (state_) {
    case State::kValue: goto value;
    case State::kName: goto name;
    case State::kEnded: goto ended;
  }
value:
  if (count_ >= max_items) {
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
    default:
      if (!Number()) goto refused;
      goto ended;
  }
name:
  if (count_ >= max_items) {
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




// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, as an int64 when it has neither fraction nor
// exponent and at most 18 digits, as a double otherwise (refused when a double cannot hold it).
bool TapeReader::Number() {
  const unsigned char* start = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return false;
  }
  const std::size_t integer_digits = static_cast<std::size_t>(p_ - start) - (*start == '-' ? 1 : 0);
  bool fraction_or_exponent = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    const unsigned char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits) return false;
    fraction_or_exponent = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const unsigned char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits) return false;
    fraction_or_exponent = true;
  }
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(p_);
  if (!fraction_or_exponent) {
    if (integer_digits > 18) return false;
    std::int64_t value = 0;
    if (std::from_chars(first, last, value).ec != std::errc()) return false;
    Push(TapeItem::Kind::kInteger).integer = value;
    return true;
  }
  double value = 0.0;
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ec != std::errc() || read.ptr != last) return false;
  Push(TapeItem::Kind::kFloat).number = value;
  return true;
}

// The rest of a string from its first backslash at p_; `start` is where its bytes began.
bool TapeReader::EscapedString(const unsigned char* start, bool ascii) {
  std::string& out = decoded_;
  const std::size_t offset = out.size();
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
    if (end_ - p_ < 2) return false;
    const unsigned char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const std::int32_t unit = HexUnit(p_, end_);
        if (unit < 0) return false;
        p_ += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;  // a lone high one
          const std::int32_t low = HexUnit(p_ + 2, end_);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p_ += 6;
          cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        if (cp >= 0x80) ascii = false;
        AppendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  ++p_;
  return PushString(offset, out.size() - offset, ascii, true);
}


}  // namespace qo::json
