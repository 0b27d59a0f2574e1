/*
 * Lower-cases UTF-8 text, classifies code points and searches texts for keywords, relying on ICU
 * for characters outside ASCII. Lower and SplitWhitespace both work on decoded code points and
 * encode their results back to UTF-8. KeywordMatches chains them: it lowers the query before
 * splitting it, then lowers each text and looks for the words by bytes.
 */
#include "lib/tools/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "lib/tools/quoted.hpp"

namespace qo::text {

std::string Lower(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII maps byte for byte, so it skips decoding and ICU.
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Go through UTF-16 for ICU's full case mapping. Code points that UTF-16 cannot carry (lone
  // surrogates) are kept apart and put back unchanged.
  std::u32string cps = DecodeUtf8(utf8);
  std::u16string src;
  src.reserve(cps.size());
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      c -= 0x10000;
      src.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      src.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      src.push_back(static_cast<char16_t>(c));
    }
  }
  // Lower-casing can lengthen text, so the buffer has room for three units per input unit plus a
  // few spare.
  std::u16string dst(src.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                           reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "",
                           &status);
  // On an ICU error the caller gets the input back with its case unchanged.
  if (U_FAILURE(status)) return std::string(utf8);
  // Cuts the buffer to the units written, or the zero padding would end up in the result.
  dst.resize(n);
  std::u32string lowered;
  lowered.reserve(dst.size());
  for (size_t i = 0; i < dst.size(); ++i) {
    char32_t c = dst[i];
    // Only a high unit directly followed by a low one is joined; anything else passes through as a
    // single code point.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < dst.size() && dst[i + 1] >= 0xDC00 && dst[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (dst[i + 1] - 0xDC00);
      ++i;
    }
    lowered.push_back(c);
  }
  return EncodeUtf8(lowered);
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c > 0x10FFFF) return false;
  UChar32 u = static_cast<UChar32>(c);
  // Covers characters such as the no-break space U+00A0. The direction test below adds controls
  // such as U+0085, which is a block separator and not a space by category.
  if (u_charType(u) == U_SPACE_SEPARATOR) return true;
  UCharDirection d = u_charDirection(u);
  return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR;
}

bool IsWordChar(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (c > 0x10FFFF) return false;
  UChar32 u = static_cast<UChar32>(c);
  switch (u_charType(u)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  // Accepts digits of other scripts and also characters such as U+00BD, the one-half sign.
  return u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::string> SplitWhitespace(std::string_view utf8) {
  std::vector<std::string> words;
  std::u32string cps = DecodeUtf8(utf8);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && IsSpace(cps[i])) ++i;
    size_t start = i;
    while (i < cps.size() && !IsSpace(cps[i])) ++i;
    // After trailing white space i equals start, so no empty word is added.
    if (i > start) words.push_back(EncodeUtf8(std::u32string_view(cps).substr(start, i - start)));
  }
  return words;
}

std::vector<bool> KeywordMatches(std::string_view query, const std::vector<std::string>& texts) {
  std::vector<std::string> words = SplitWhitespace(Lower(query));
  std::vector<bool> out(texts.size(), false);
  if (words.empty()) return out;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string lowered = Lower(texts[i]);
    for (const std::string& w : words) {
      // A hit may lie inside a longer word: "art" matches "start". One hit settles the text.
      if (lowered.find(w) != std::string::npos) {
        out[i] = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace qo::text
