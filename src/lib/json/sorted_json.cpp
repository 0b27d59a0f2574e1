/*
 * Serialises a JsonNode tree by appending to one output string. DumpSortedJson starts the
 * recursion in Write, which hands strings and object keys to AppendJsonString and floats to
 * AppendJsonFloat. AppendJsonString calls DecodeOne wherever a byte cannot be copied as it is, and
 * finite floats go on to AppendPythonFloatRepr. The helpers keep no state between calls and leave
 * text already in the output untouched.
 */
#include "lib/json/sorted_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qo {
namespace {

// `unit` must fit in 16 bits: backslash, u, four hex digits and the NUL then take 7 of the 8
// bytes. Larger code points have to be split by the caller first.
void AppendU16Escape(std::string& out, uint32_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// Decodes one code point starting at s[i] (UTF-8, surrogates allowed). Invalid bytes decode as
// themselves, one at a time, so nothing is dropped.
uint32_t DecodeOne(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The bounds test comes first, so a sequence cut off by the end of the string fails here and its
  // lead byte falls through to the single-byte case.
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    uint32_t cp = ((b0 & 0x1Fu) << 6) | at(1);
    i += 2;
    return cp;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    uint32_t cp = ((b0 & 0x0Fu) << 12) | (at(1) << 6) | at(2);
    i += 3;
    return cp;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    uint32_t cp = ((b0 & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    i += 4;
    return cp;
  }
  i += 1;
  return b0;
}

void Write(std::string& out, const JsonNode& v) {
  switch (v.kind) {
    case JsonNode::Kind::kNull:
      out += "null";
      return;
    case JsonNode::Kind::kTrue:
      out += "true";
      return;
    case JsonNode::Kind::kFalse:
      out += "false";
      return;
    case JsonNode::Kind::kInteger:
      // The digits are copied unchecked, so whoever builds the node must supply a valid JSON
      // integer.
      out += v.text;
      return;
    case JsonNode::Kind::kFloat:
      AppendJsonFloat(out, v.number);
      return;
    case JsonNode::Kind::kString:
      AppendJsonString(out, v.text);
      return;
    case JsonNode::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const JsonNode& item : v.items) {
        if (!first) out += ", ";
        first = false;
        Write(out, item);
      }
      out += ']';
      return;
    }
    case JsonNode::Kind::kObject: {
      // Sorting pointers leaves the const node in its own order and copies no subtree.
      std::vector<const std::pair<std::string, JsonNode>*> sorted;
      sorted.reserve(v.members.size());
      for (const auto& m : v.members) sorted.push_back(&m);
      // Byte order of UTF-8 is code-point order, which is how Python compares str keys.
      std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* m : sorted) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, m->first);
        out += ": ";
        Write(out, m->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // DecodeOne moves i past the bytes it used, so this path needs no increment of its own.
    uint32_t cp = DecodeOne(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp >= 0x10000) {
          uint32_t v = cp - 0x10000;
          AppendU16Escape(out, 0xD800 | (v >> 10));
          AppendU16Escape(out, 0xDC00 | (v & 0x3FF));
        } else {
          AppendU16Escape(out, cp);
        }
    }
  }
  out += '"';
}

void AppendPythonFloatRepr(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits, laid out the way Python's repr does: scientific when the decimal
  // exponent is below -4 or at least 16, positional otherwise, and always a '.0' or fraction.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char ch : mantissa) {
    if (ch != '.') digits += ch;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out += '-';
  // 12.5 has digits "125" and exp10 1, so decpt is 2: the point goes after the second digit.
  int decpt = exp10 + 1;  // digits d1 d2 ... times 10^(decpt - ndigits)
  // 0.0001 has decpt -3 and stays positional, while 0.00001 has -4 and becomes 1e-05. At the top,
  // 1e15 has 16 and stays positional, while 1e16 has 17.
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char ebuf[16];
    // The exponent has at least two digits, as in e-05, and grows to three when needed, as in
    // e+100.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += ebuf;
    return;
  }
  auto ndigits = static_cast<int>(digits.size());
  if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= ndigits) {
    out += digits;
    // 1500 has digits "15" and decpt 4, so two zeros are added before ".0".
    out.append(static_cast<size_t>(decpt - ndigits), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<size_t>(decpt), std::string::npos);
  }
}

void AppendJsonFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
  } else {
    AppendPythonFloatRepr(out, v);
  }
}

std::string DumpSortedJson(const JsonNode& value) {
  std::string out;
  Write(out, value);
  return out;
}

}  // namespace qo
