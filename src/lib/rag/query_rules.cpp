/*
 * Finds entities, splits concepts, rewrites acronyms and trims text, all on UTF-8 bytes. Patterns
 * pass through Compile, which fixes the Unicode options; ForEachMatch then walks a text and hands
 * byte offsets to a callback. ExtractEntities collects the matched pieces, while ReplaceAcronym
 * copies the text around them. The entity patterns are compiled once and shared by later calls,
 * but an acronym's pattern is built for each call.
 */
#include "lib/rag/query_rules.hpp"

// Must precede pcre2.h, where it makes the unsuffixed pcre2 names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "lib/memory/text.hpp"

namespace qo::rag {
namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

Code Compile(std::string_view source, uint32_t extra) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | extra, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof(message));
    throw std::invalid_argument(std::string("bad expression: ") + reinterpret_cast<const char*>(message));
  }
  // The result can be ignored: without JIT code pcre2_match falls back to the interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Code(code);
}

// The host's \s also holds the separators U+001C to U+001F.
const pcre2_code* EntityCode(int i) {
  // Built on the first call, which C++ makes thread-safe, and kept until exit, so the returned
  // pointers stay valid. The last pattern takes the longest form that ends on a word boundary:
  // 2024-05-1 yields 2024-05.
  static const Code codes[] = {
      Compile("\\b[A-Z][a-z]+(?:[\\s\\x{1c}-\\x{1f}]+[A-Z][a-z]+)+\\b", 0),
      Compile("\\b[A-Z]{2,}\\b", 0),
      Compile("\\b\\d{4}(?:-\\d{2}(?:-\\d{2})?)?\\b", 0),
  };
  return codes[i].get();
}

// Every non-overlapping match of `code` in `text`, left to right, as (start, end) byte offsets.
template <class F>
void ForEachMatch(const pcre2_code* code, std::string_view text, F&& f) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    // The whole text is passed with a start offset, not a cut-off tail, so that \b still sees the
    // character before start.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data.get(), nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    f(ov[0], ov[1]);
    if (ov[1] > ov[0]) {
      start = ov[1];
    } else {  // an empty match: go on after the next whole character
      // Without this step an empty match would be found again at the same place forever.
      // Continuation bytes are skipped because a match must start on a character boundary.
      start = ov[1] + 1;
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
  }
}

// The acronym as a literal: every ASCII character other than a letter or digit escaped.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool plain = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '\0') {
      out += "\\x{0}";
      continue;
    }
    // PCRE2 takes a backslash before punctuation as a literal, but before a letter or digit it can
    // form a special sequence. So R&D becomes R\&D and its letters stay bare.
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

bool IsSpaceAt(std::string_view s, size_t i, size_t* len) {
  // ASCII white space and the separators of the host's str.isspace(); then the multi-byte ones.
  auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d) || (b >= 0x1c && b <= 0x1f)) {
    *len = 1;
    return true;
  }
  static const char* const kSpaces[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
                                        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
                                        "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
                                        "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                        "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (const char* sp : kSpaces) {
    std::string_view v(sp);
    // substr shortens at the end of the text, so a sequence cut off there compares unequal.
    if (s.substr(i, v.size()) == v) {
      *len = v.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> ExtractEntities(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  for (int i = 0; i < 3; ++i) {
    ForEachMatch(EntityCode(i), text, [&](size_t a, size_t b) {
      std::string match(text.substr(a, b - a));
      // The set spans all three patterns and holds its own copy, so match can be moved. "NASA left
      // New York in 2024, NASA said" gives New York, NASA, 2024.
      if (taken.insert(match).second) out.push_back(std::move(match));
    });
  }
  return out;
}

std::vector<std::string> ExtractConcepts(std::string_view text) { return qo::memory::Tokenize(text); }

std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement) {
  Code code = Compile("\\b" + Escape(acronym) + "\\b", PCRE2_CASELESS);
  std::string out;
  size_t last = 0;
  ForEachMatch(code.get(), text, [&](size_t a, size_t b) {
    out.append(text.substr(last, a - last));
    out.append(replacement);
    // Offsets refer to the original text, so inserted replacements are not searched again.
    last = b;
  });
  out.append(text.substr(last));
  return out;
}

std::string StripWhitespace(std::string_view text) {
  size_t begin = 0;
  size_t len = 0;
  while (begin < text.size() && IsSpaceAt(text, begin, &len)) begin += len;
  size_t end = text.size();
  while (end > begin) {
    // Find the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The space must reach exactly to end. With a stray continuation byte after a blank, start
    // steps back to the blank, but its length of 1 falls short and trimming stops.
    if (!IsSpaceAt(text, start, &len) || start + len != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace qo::rag
