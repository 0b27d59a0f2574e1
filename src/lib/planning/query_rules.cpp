/*
 * Pulls entities and concept words out of a query and replaces acronyms in it, working on UTF-8
 * bytes. Entities and acronyms go through PCRE2: Compile builds the pattern and ForEachMatch walks
 * its matches as byte offsets into the text. The entity patterns are compiled once and kept, while
 * ReplaceAcronym compiles a new pattern on each call. Concepts and Strip step through characters
 * with ICU's macros instead.
 */
#include "lib/planning/query_rules.hpp"

// Must come before pcre2.h: it maps the generic pcre2_ names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "lib/tools/text.hpp"

namespace qo::planning {

namespace {

// White space as Python's \s: Unicode white space plus the separators U+001C..U+001F.
constexpr const char* kSpace = "[\\s\\x{1c}-\\x{1f}]";

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// PCRE2_UCP gives \b, \d and \s their Unicode meaning, and PCRE2_MATCH_INVALID_UTF lets a subject
// with ill-formed bytes be searched instead of rejected. The pattern itself must still be valid
// UTF-8, or this throws std::invalid_argument.
Code Compile(std::string_view source, uint32_t extra) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | extra, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("pattern does not compile: " + std::string(reinterpret_cast<char*>(message)));
  }
  // The result can be ignored: without JIT code pcre2_match uses its interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Code(code);
}

const std::vector<Code>& EntityPatterns() {
  // Allocated once and never deleted, so the patterns stay usable while other statics are
  // destroyed at exit.
  static const auto* codes = [] {
    auto* v = new std::vector<Code>();
    for (const std::string& s : EntityPatternSources()) v->push_back(Compile(s, 0));
    return v;
  }();
  return *codes;
}

// Calls fn(start, end) for every non-overlapping match, left to right; after an empty match the
// scan moves one character on.
template <class Fn>
void ForEachMatch(const pcre2_code* code, std::string_view text, Fn&& fn) {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  PCRE2_SIZE at = 0;
  while (at <= text.size()) {
    // Passes the full text with a start offset, not a shortened view, so that \b at `at` still
    // sees the character before it.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    size_t start = ov[0], end = ov[1];
    fn(start, end);
    if (end > start) {
      at = end;
    } else {
      // An empty match would be found again at the same place, so the scan steps over one whole
      // character, or stops at the end of the text.
      if (end >= text.size()) break;
      int32_t i = static_cast<int32_t>(end);
      UChar32 c;
      U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
      (void)c;
      at = static_cast<PCRE2_SIZE>(i);
    }
  }
  pcre2_match_data_free(md);
}

// Moves `i` past at least one byte even on ill-formed input, which is what makes the loops in
// Strip end.
char32_t Next(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

const std::vector<std::string>& EntityPatternSources() {
  static const auto* sources = new std::vector<std::string>{
      std::string("\\b[A-Z][a-z]+(?:") + kSpace + "+[A-Z][a-z]+)+\\b",
      "\\b[A-Z]{2,}\\b",
      "\\b\\d{4}(?:-\\d{2}(?:-\\d{2})?)?\\b",
  };
  return *sources;
}

std::string_view Strip(std::string_view text) {
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    if (!qo::text::IsSpace(Next(text, i))) break;
    begin = i;
  }
  // `end` is moved past each non-space character, so inner spaces are kept: in "  a b " it goes
  // from 2 to 3 to 5, giving "a b". Text of white space alone leaves end equal to begin and yields
  // an empty view.
  int32_t end = begin;
  for (int32_t i = begin; i < n;) {
    if (!qo::text::IsSpace(Next(text, i))) end = i;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<std::string> ExtractEntities(std::string_view query) {
  std::vector<std::string> out;
  // Shared by all patterns, so a text found by an earlier pattern is not repeated by a later one.
  // "NASA met John Smith in 2024" gives "John Smith", "NASA", "2024".
  std::unordered_set<std::string> seen;
  for (const Code& code : EntityPatterns()) {
    ForEachMatch(code.get(), query, [&](size_t start, size_t end) {
      std::string entity(Strip(query.substr(start, end - start)));
      if (seen.insert(entity).second) out.push_back(std::move(entity));
    });
  }
  return out;
}

std::vector<std::string> ExtractConcepts(std::string_view query) {
  std::string lowered = qo::text::Lower(query);
  std::vector<std::string> out;
  const int32_t n = static_cast<int32_t>(lowered.size());
  // Byte offset where the current word began, or -1 between words. Offsets refer to `lowered`,
  // whose byte length may differ from the query's.
  int32_t start = -1;
  for (int32_t i = 0; i < n;) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(lowered.data(), i, n, c);
    // An ill-formed sequence gives a negative c and ends the word, as a separator does.
    bool word = c >= 0 && qo::text::IsWordChar(static_cast<char32_t>(c));
    if (word) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      out.emplace_back(lowered, static_cast<size_t>(start), static_cast<size_t>(at - start));
      start = -1;
    }
  }
  // A word that runs to the end of the text meets no separator, so it is added here.
  if (start >= 0) out.emplace_back(lowered, static_cast<size_t>(start));
  return out;
}

std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement) {
  std::string pattern = "\\b";
  for (char ch : acronym) {
    auto u = static_cast<unsigned char>(ch);
    // Letters and digits stay bare because a backslash would turn some of them into classes or
    // assertions. Bytes from 0x80 up stay bare because a backslash between them would split a
    // UTF-8 character. "R&D" becomes \bR\&D\b.
    bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
    if (u == 0) {
      pattern += "\\x{0}";
      continue;
    }
    if (!alnum) pattern.push_back('\\');
    pattern.push_back(ch);
  }
  pattern += "\\b";
  Code code = Compile(pattern, PCRE2_CASELESS);
  std::string out;
  size_t copied = 0;
  // Copies the gap before each match and then the replacement; `copied` marks how much of the text
  // has been dealt with, and the append after the loop adds the rest.
  ForEachMatch(code.get(), text, [&](size_t start, size_t end) {
    out.append(text, copied, start - copied);
    out.append(replacement);
    copied = end;
  });
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace qo::planning
