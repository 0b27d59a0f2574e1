/*
 * Turns JSON values into text by appending to one growing string, and supplies the string-level
 * steps that reading JSON needs. Dumps starts a recursive walk over the value, which hands strings
 * and member names to AppendQuoted, doubles to AppendPythonFloat and big integers to
 * BigIntegerDigits. DecodeEscape and StringEnd work the other way, on JSON text, and AppendUtf8
 * serves both directions. The functions share no mutable state; what they pass along is the output
 * string, and an index or pointer that the decoders advance.
 */
#include "lib/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/strings/ascii.hpp"

namespace qo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendU16Escape(std::string& out, uint32_t unit) {
  char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
  out.append(buf, 6);
}

// Decodes one code point starting at text[i]; advances i. Lone surrogates encoded in three bytes are
// accepted (they come from Python's surrogatepass); anything else malformed gives U+FFFD and skips
// one byte.
uint32_t DecodeOne(std::string_view text, size_t& i, bool allow_surrogates) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Gives the six payload bits of the k-th byte after the lead, or -1 when the text ends first or
  // the byte is no continuation, so truncated sequences fall through to the U+FFFD result.
  auto cont = [&](size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return ((b0 & 0x1F) << 6) | c1;
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      uint32_t cp = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
      bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      // The lower bound refuses overlong forms such as E0 80 80, which would otherwise decode to
      // U+0000.
      if (cp >= 0x800 && (!surrogate || allow_surrogates)) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      uint32_t cp = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  // Skipping a single byte keeps whatever follows a broken sequence: E2 82 41 gives U+FFFD twice,
  // then "A".
  ++i;
  return 0xFFFD;
}


// Ends the line of a new level (indented) or separates an item from the one before it.
void NewLine(std::string& out, const DumpOptions& o, int depth) {
  out.push_back('\n');
  // Call only with an indent of 0 or more; a negative one would become a huge count in the cast.
  out.append(static_cast<std::size_t>(o.indent) * static_cast<std::size_t>(depth), ' ');
}

// `depth` is the level of the container, so its items are indented one level further. The caller
// keeps one `first` per container; with indent 2 at depth 0, a later item is preceded by a comma,
// a line break and two spaces.
void Separate(std::string& out, const DumpOptions& o, int depth, bool& first) {
  if (o.indent < 0) {
    if (!first) out += ", ";
  } else {
    if (!first) out.push_back(',');
    NewLine(out, o, depth + 1);
  }
  first = false;
}

// Before the closing bracket of a non-empty array or object when indenting.
void Close(std::string& out, const DumpOptions& o, int depth, bool empty) {
  if (o.indent >= 0 && !empty) NewLine(out, o, depth);
}

// Recurses once per level of nesting and sets no limit of its own, so stack use grows with the
// depth of the value.
void DumpValue(std::string& out, const Json& v, const DumpOptions& o, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer: {
      // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot
      // run out of room and its error code needs no check.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
      out.append(buf, r.ptr);
      return;
    }
    case Json::value_t::number_float:
      AppendPythonFloat(out, v.get<double>());
      return;
    case Json::value_t::string:
      AppendQuoted(out, v.get_ref<const std::string&>(), o.ensure_ascii);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        Separate(out, o, depth, first);
        DumpValue(out, item, o, depth + 1);
      }
      Close(out, o, depth, v.empty());
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      if (o.sort_keys && v.size() > 1) {
        // Sorts pointers because the value is const and its members have const keys; nothing is
        // copied and the value's own order stays as it was.
        std::vector<const std::pair<const std::string, Json>*> items;
        items.reserve(v.size());
        for (const auto& item : v.get_ref<const Json::object_t&>()) items.push_back(&item);
        // UTF-8 byte order is code point order.
        std::stable_sort(items.begin(), items.end(),
                         [](const auto* a, const auto* b) { return a->first < b->first; });
        bool first = true;
        for (const auto* item : items) {
          Separate(out, o, depth, first);
          AppendQuoted(out, item->first, o.ensure_ascii);
          out += ": ";
          DumpValue(out, item->second, o, depth + 1);
        }
      } else {
        bool first = true;
        for (const auto& item : v.get_ref<const Json::object_t&>()) {
          Separate(out, o, depth, first);
          AppendQuoted(out, item.first, o.ensure_ascii);
          out += ": ";
          DumpValue(out, item.second, o, depth + 1);
        }
      }
      Close(out, o, depth, v.empty());
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
      // Only the big-integer subtype has a text form, its digits unquoted; other binary values
      // become null.
      if (std::string_view digits = BigIntegerDigits(v); !digits.empty()) {
        out.append(digits);
        return;
      }
      out += "null";
      return;
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text, bool ensure_ascii) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      // Fast path: copy a run of plain characters.
      size_t j = i + 1;
      while (j < text.size()) {
        const auto d = static_cast<unsigned char>(text[j]);
        if (d < 0x20 || d >= 0x7F || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(text.data() + i, j - i);
      i = j;
      continue;
    }
    // Each `continue` here resumes the outer while loop, while `break` only leaves the switch for
    // the cases below.
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      AppendU16Escape(out, c);
      ++i;
      continue;
    }
    // What reaches this point is 0x7F or a non-ASCII byte. DecodeOne advances i itself, by one to
    // four bytes.
    uint32_t cp = DecodeOne(text, i, /*allow_surrogates=*/true);
    if (ensure_ascii) {
      if (cp >= 0x10000) {
        uint32_t v = cp - 0x10000;
        AppendU16Escape(out, 0xD800 | (v >> 10));
        AppendU16Escape(out, 0xDC00 | (v & 0x3FF));
      } else {
        AppendU16Escape(out, cp);
      }
    } else if (cp == 0x7F) {
      out.push_back(0x7F);
    } else {
      AppendUtf8(out, cp);
    }
  }
  out.push_back('"');
}

void AppendPythonFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double. The
  // rest only lays out those digits again: 1234.5 arrives as 1.2345e+03 and is split into digits
  // "12345" and exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  if (negative) out.push_back('-');
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      // Exponent 3 puts four digits before the point, so "12345" becomes 1234.5. With too few
      // digits, zeros fill up and ".0" marks a float: 100 has digits "1" and exponent 2, giving
      // 100.0.
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int mag = exponent < 0 ? -exponent : exponent;
  // The exponent has at least two digits, as in 1e-05, but is not cut or padded beyond that:
  // 1e+100.
  if (mag < 10) out.push_back('0');
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, mag);
  out.append(ebuf, er.ptr);
}

// The view points into the bytes held by `value`, so it must not outlive that value or a change to
// it. The type is tested first because get_binary throws on other types.
std::string_view BigIntegerDigits(const Json& value) {
  if (!value.is_binary()) return {};
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kBigIntegerSubtype) return {};
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string Dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  DumpValue(out, value, options, 0);
  return out;
}


std::size_t StringEnd(std::string_view text, std::size_t open) {
  // Stepping over the character after a backslash keeps an escaped quote from ending the string,
  // and an escaped backslash from hiding the real closing quote. A backslash at the very end moves
  // i past the text, which ends the loop.
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return text.size();
}


namespace {

// The code unit of the four hexadecimal digits at p, or -1.
std::int32_t HexUnit(const char* p, const char* end) {
  if (end - p < 4) return -1;
  std::int32_t unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = AsciiHexValue(p[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

}  // namespace

// On -1 nothing has been appended, but `p` may already have moved past the escape letter, so
// callers should not take it as still at the start. A null `out` checks and skips the escape
// without storing it.
std::int32_t DecodeEscape(const char*& p, const char* end, std::string* out) {
  if (p >= end) return -1;
  char plain = 0;
  switch (*p++) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      const std::int32_t unit = HexUnit(p, end);
      if (unit < 0) return -1;
      p += 4;
      std::int32_t cp = unit;
      // The second escape is consumed only if it is a low surrogate; otherwise, even when
      // malformed, it is left for the next call. D83D then DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const std::int32_t low = HexUnit(p + 2, end);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          p += 6;
          cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      if (out != nullptr) AppendUtf8(*out, static_cast<uint32_t>(cp));
      return cp;
    }
    default:
      return -1;
  }
  if (out != nullptr) out->push_back(plain);
  return static_cast<unsigned char>(plain);
}

// Does not refuse surrogates: 0xD800 becomes ED A0 80, the form DecodeOne accepts back, and
// DecodeEscape depends on this for lone ones. There is no upper check either, so `cp` must be at
// most 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace qo::json
