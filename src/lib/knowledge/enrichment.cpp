#include "lib/knowledge/enrichment.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "lib/tools/quoted.hpp"
#include "lib/tools/text.hpp"

namespace qo::knowledge {

namespace {

// str.isdigit(): every character has the numeric type Decimal or Digit.
bool AllDigits(const std::u32string& s) {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (c < 0x80) {
      if (c < '0' || c > '9') return false;
      continue;
    }
    int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    if (type != U_NT_DECIMAL && type != U_NT_DIGIT) return false;
  }
  return true;
}

bool Upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool Lower(char32_t c) { return c >= U'a' && c <= U'z'; }

bool WordAt(const std::u32string& s, std::size_t i) { return i < s.size() && qo::text::IsWordChar(s[i]); }

// The end of "[A-Z][a-z]+\b" starting at i, or 0 when none.
std::size_t CapitalisedWord(const std::u32string& s, std::size_t i) {
  if (i >= s.size() || !Upper(s[i])) return 0;
  std::size_t j = i + 1;
  while (j < s.size() && Lower(s[j])) ++j;
  if (j == i + 1 || WordAt(s, j)) return 0;
  return j;
}

}  // namespace

std::vector<std::string> ExtractKeywords(const std::vector<std::string>& tokens,
                                         const std::unordered_map<std::string, double>* idf, long top_n) {
  std::vector<std::string> out;
  if (idf == nullptr) return out;
  std::vector<std::pair<const std::string*, long>> counts;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const std::string& token : tokens) {
    std::u32string cps = qo::text::DecodeUtf8(token);
    if (cps.size() <= 2 || AllDigits(cps)) continue;
    auto [it, added] = slot.try_emplace(token, counts.size());
    if (added) {
      counts.emplace_back(&token, 1);
    } else {
      ++counts[it->second].second;
    }
  }
  std::vector<std::pair<std::size_t, double>> scored;
  scored.reserve(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto w = idf->find(*counts[i].first);
    double weight = w == idf->end() ? 0.0 : w->second;
    scored.emplace_back(i, static_cast<double>(counts[i].second) * weight);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  long taken = 0;
  for (const auto& [i, score] : scored) {
    if (taken >= top_n) break;
    ++taken;
    if (score > 0.15) out.push_back(*counts[i].first);
  }
  return out;
}

const char* DetectContentType(std::string_view utf8) {
  static const char* kWords[] = {"def", "class", "import", "from", "function", "const", "let", "var"};
  std::u32string s = qo::text::DecodeUtf8(utf8);
  for (const char* word : kWords) {
    std::u32string w(word, word + std::char_traits<char>::length(word));
    for (std::size_t at = s.find(w); at != std::u32string::npos; at = s.find(w, at + 1)) {
      bool before = at == 0 || !qo::text::IsWordChar(s[at - 1]);
      bool after = !WordAt(s, at + w.size());
      if (before && after) return "CODE";
    }
  }
  if (utf8.find('|') != std::string_view::npos || utf8.find('\t') != std::string_view::npos) return "TABLE";
  return "TEXT";
}

std::vector<std::string> ExtractEntities(std::string_view utf8) {
  std::u32string s = qo::text::DecodeUtf8(utf8);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::size_t i = 0;
  while (i < s.size()) {
    bool boundary = i == 0 || !qo::text::IsWordChar(s[i - 1]);
    std::size_t end = boundary ? CapitalisedWord(s, i) : 0;
    if (end == 0) {
      ++i;
      continue;
    }
    for (;;) {
      std::size_t k = end;
      while (k < s.size() && qo::text::IsSpace(s[k])) ++k;
      if (k == end) break;
      std::size_t next = CapitalisedWord(s, k);
      if (next == 0) break;
      end = next;
    }
    std::string text = qo::text::EncodeUtf8(std::u32string_view(s).substr(i, end - i));
    if (seen.insert(text).second) out.push_back(std::move(text));
    i = end;
  }
  return out;
}

}  // namespace qo::knowledge
