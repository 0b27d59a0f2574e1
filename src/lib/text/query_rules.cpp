/*
 * Picks entities out of query text and swaps acronyms in it by regular expressions.
 * ExtractEntities runs a fixed list of patterns, built once on first use and shared by later
 * calls, while ReplaceAcronym compiles its pattern on every call. Both let ForEachMatch drive a
 * callback and cut the text by the spans it reports.
 */
#include "lib/text/query_rules.hpp"

#include <unordered_set>

#include "lib/regex/regex.hpp"

namespace qo::text {

namespace {

// Python's \s also holds the separators U+001C..U+001F, which PCRE2's Unicode \s leaves out.
const std::vector<regex::Pattern>& EntityPatterns() {
  static const auto* patterns = [] {
    auto* v = new std::vector<regex::Pattern>();  // for the process; never destroyed
    // The repeated group needs a second capitalised word: "New York" matches, "Paris" alone does
    // not.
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

std::string ReplaceAcronym(std::string_view text, std::string_view acronym, std::string_view replacement) {
  regex::Pattern pattern("\\b" + regex::EscapeLiteral(acronym) + "\\b", regex::kCaseless);
  std::string out;
  size_t copied = 0;
  pattern.ForEachMatch(text, [&](regex::Span s) {
    out.append(text, copied, s.begin - copied);
    out.append(replacement);
    copied = s.end;
  });
  // Adds the tail after the last match; without a match, copied is still 0 and the whole text is
  // returned.
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace qo::text
