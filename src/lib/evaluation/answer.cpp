#include "lib/evaluation/answer.hpp"

#include <cmath>
#include <unordered_map>

#include "lib/evaluation/sum.hpp"
#include "lib/text/unicode.hpp"

namespace qo::evaluation {

namespace {

bool IsAsciiPunctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

}  // namespace

bool IsArticle(std::u32string_view word) { return word == U"a" || word == U"an" || word == U"the"; }

// Not the shared word runs (qo::text::Words): tokens split at white space keep their non-ASCII
// punctuation and inner symbols, and word characters only decide which runs are articles.
std::vector<std::u32string_view> TokenViews(std::u32string& text, WordCharFn is_word) {
  std::size_t kept = 0;
  for (char32_t c : text) {
    if (!IsAsciiPunctuation(c)) text[kept++] = c;
  }
  text.resize(kept);
  // \b(a|an|the)\b matches exactly the maximal runs of word characters that spell an article: the
  // boundaries on both sides make the match a whole run. Each becomes a blank, which splits there.
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_word(text[j])) ++j;
    if (IsArticle(std::u32string_view(text).substr(i, j - i))) {
      for (std::size_t k = i; k < j; ++k) text[k] = U' ';
    }
    i = j;
  }
  std::vector<std::u32string_view> tokens;
  std::u32string_view view(text);
  std::size_t start = 0;
  bool in_token = false;
  for (std::size_t k = 0; k <= view.size(); ++k) {
    bool space = k == view.size() || text::IsSpace(view[k]);
    if (space && in_token) {
      tokens.push_back(view.substr(start, k - start));
      in_token = false;
    } else if (!space && !in_token) {
      start = k;
      in_token = true;
    }
  }
  return tokens;
}

std::vector<std::u32string> NormalizeForF1(std::u32string_view lowered, WordCharFn is_word) {
  std::u32string text(lowered);
  std::vector<std::u32string> out;
  for (std::u32string_view t : TokenViews(text, is_word)) out.emplace_back(t);
  return out;
}

double TokenF1(const std::vector<std::u32string_view>& predicted, const std::vector<std::u32string_view>& gold) {
  if (predicted.empty() || gold.empty()) return 0.0;
  std::unordered_map<std::u32string_view, long> counts;
  counts.reserve(gold.size());
  for (std::u32string_view t : gold) ++counts[t];
  long common = 0;
  for (std::u32string_view t : predicted) {
    auto it = counts.find(t);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      ++common;
    }
  }
  if (common == 0) return 0.0;
  double precision = static_cast<double>(common) / static_cast<double>(predicted.size());
  double recall = static_cast<double>(common) / static_cast<double>(gold.size());
  return ((2.0 * precision) * recall) / (precision + recall);
}

double Cosine(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return 0.0;
  CompensatedSum dot, na, nb;
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) dot.Add(a[i] * b[i]);
  for (double x : a) na.Add(x * x);
  for (double x : b) nb.Add(x * x);
  double norm_a = std::sqrt(na.Result());
  double norm_b = std::sqrt(nb.Result());
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return dot.Result() / (norm_a * norm_b);
}

}  // namespace qo::evaluation
