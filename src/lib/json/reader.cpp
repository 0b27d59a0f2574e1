// The reader: the library's parser under a nesting limit, and the retries that keep lone surrogates
// and integers past a double's range (the fast branch, which scans texts into a tape, is tape.cpp).
#include "lib/json/json.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/text/utf8.hpp"

#include <charconv>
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

}  // namespace qo::json
