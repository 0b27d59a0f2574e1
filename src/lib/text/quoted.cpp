/*
 * Turns text or raw bytes into a quoted, escaped form for display. Text is first decoded to code
 * points, scanned once to settle the enclosing quote, then written out character by character,
 * with ICU's character types deciding what may stand unescaped. Bytes take the same quote choice
 * and shared escapes but skip decoding and ICU. The decoder and encoder also serve callers outside
 * the quoting path.
 */
#include "lib/text/quoted.hpp"

#include <unicode/uchar.h>

#include <cstdio>

namespace qo::text {

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    }
    // A stray continuation byte or a lead of 0xF8 and above leaves len at 0 and fails here, as
    // does a sequence cut off by the end of the input.
    bool good = len > 0 && i + len <= s.size();
    for (int k = 1; good && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        good = false;
      } else {
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    // Rejects overlong forms and values past U+10FFFF: C0 80 gives cp 0, below 0x80. Surrogates
    // are let through on purpose.
    if (good && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      good = false;
    }
    if (!good) {
      // Only the lead byte is consumed, so the next byte is decoded afresh: E2 28 gives U+DCE2,
      // then "(". ASCII was handled above, so b is at least 0x80.
      out.push_back(0xDC00 + b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Surrogates take this branch too, so a U+DC80 made from a malformed byte is written as ED
      // B2 80, not as the single byte 80.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool IsPrintable(char32_t c) {
  // Must precede the switch, where the space would count as a separator.
  if (c == ' ') return true;
  if (c > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

namespace {

void AppendHex(std::string& out, char prefix, unsigned value, int digits) {
  // The longest form is a backslash, the prefix, eight digits and the terminator, 11 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, digits, value);
  out += buf;
}

// With both kinds present the single quote wins, and the single quotes inside are then escaped.
char ChooseQuote(bool has_single, bool has_double) { return (has_single && !has_double) ? '"' : '\''; }

// The escapes repr gives str and bytes alike: the backslash, the chosen quote, tab, newline and
// carriage return. True when `c` was one of them and is written.
bool AppendSharedEscape(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default:
      if (c != static_cast<unsigned char>(quote)) return false;
      out += '\\';
      out += quote;
      return true;
  }
}

}  // namespace

std::string QuotedForm(std::string_view utf8) {
  std::u32string cps = DecodeUtf8(utf8);
  bool has_single = false, has_double = false;
  for (char32_t c : cps) {
    has_single |= c == '\'';
    has_double |= c == '"';
  }
  char quote = ChooseQuote(has_single, has_double);
  std::string out(1, quote);
  for (char32_t c : cps) {
    // Has to run first: the backslash and the quote are printable and would otherwise be copied
    // bare.
    if (AppendSharedEscape(out, c, quote)) continue;
    if (c < 0x7F && c >= 0x20) {
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out += EncodeUtf8(std::u32string_view(&c, 1));
    } else if (c <= 0xFF) {
      AppendHex(out, 'x', c, 2);
    } else if (c <= 0xFFFF) {
      AppendHex(out, 'u', c, 4);
    } else {
      AppendHex(out, 'U', c, 8);
    }
  }
  out += quote;
  return out;
}

std::string QuotedBytes(std::string_view bytes) {
  bool has_single = bytes.find('\'') != std::string_view::npos;
  bool has_double = bytes.find('"') != std::string_view::npos;
  char quote = ChooseQuote(has_single, has_double);
  std::string out = "b";
  out += quote;
  for (char ch : bytes) {
    // Without the unsigned cast, a byte such as 0xE9 could turn negative where char is signed and
    // miss the \xe9 form.
    unsigned char c = static_cast<unsigned char>(ch);
    if (AppendSharedEscape(out, c, quote)) continue;
    if (c < 0x20 || c >= 0x7F) {
      AppendHex(out, 'x', c, 2);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace qo::text
