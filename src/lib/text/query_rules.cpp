#include "lib/text/query_rules.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <unordered_set>

#include "lib/regex/regex.hpp"
#include "lib/text/unicode.hpp"

namespace qo::text {

namespace {

// Python's \s also holds the separators U+001C..U+001F, which PCRE2's Unicode \s leaves out.
const std::vector<regex::Pattern>& EntityPatterns() {
  static const auto* patterns = [] {
    auto* v = new std::vector<regex::Pattern>();  // for the process; never destroyed
    v->emplace_back("\\b[A-Z][a-z]+(?:[\\s\\x{1c}-\\x{1f}]+[A-Z][a-z]+)+\\b");
    v->emplace_back("\\b[A-Z]{2,}\\b");
    v->emplace_back("\\b\\d{4}(?:-\\d{2}(?:-\\d{2})?)?\\b");
    return v;
  }();
  return *patterns;
}

}  // namespace

std::vector<std::string> ExtractEntities(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const regex::Pattern& pattern : EntityPatterns()) {
    pattern.ForEachMatch(text, [&](regex::Span s) {
      std::string entity(text.substr(s.begin, s.size()));
      if (seen.insert(entity).second) out.push_back(std::move(entity));
    });
  }
  return out;
}

std::vector<std::string> ExtractConcepts(std::string_view text) {
  std::string lowered = Lower(text);
  std::vector<std::string> out;
  const int32_t n = static_cast<int32_t>(lowered.size());
  int32_t start = -1;
  for (int32_t i = 0; i < n;) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(lowered.data(), i, n, c);
    bool word = c >= 0 && IsWordChar(static_cast<char32_t>(c));
    if (word) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      out.emplace_back(lowered, static_cast<size_t>(start), static_cast<size_t>(at - start));
      start = -1;
    }
  }
  if (start >= 0) out.emplace_back(lowered, static_cast<size_t>(start));
  return out;
}

std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement) {
  regex::Pattern pattern("\\b" + regex::EscapeLiteral(acronym) + "\\b", regex::kCaseless);
  std::string out;
  size_t copied = 0;
  pattern.ForEachMatch(text, [&](regex::Span s) {
    out.append(text, copied, s.begin - copied);
    out.append(replacement);
    copied = s.end;
  });
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace qo::text
