#include "lib/evaluation/answer.hpp"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "lib/evaluation/sum.hpp"

namespace qo::evaluation {

namespace {

struct Articles {
  pcre2_code* code = nullptr;
  Articles() {
    // Python's \b on str: a word character is alphanumeric in any script, or "_" (PCRE2's Unicode
    // \w: letters, numbers and the underscore).
    std::u32string source = U"\\b(a|an|the)\\b";
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code == nullptr) throw std::logic_error("article pattern does not compile");
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  }
};

const pcre2_code* ArticlePattern() {
  static const Articles* articles = new Articles();  // for the process; never destroyed
  return articles->code;
}

pcre2_match_data* ThreadMatchData() {
  struct Deleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
  };
  thread_local std::unique_ptr<pcre2_match_data, Deleter> md(pcre2_match_data_create(2, nullptr));
  return md.get();
}

bool IsAsciiPunctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

}  // namespace

bool IsPythonSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::u32string> NormalizeForF1(std::u32string_view lowered) {
  std::u32string text;
  text.reserve(lowered.size());
  for (char32_t c : lowered) {
    if (!IsAsciiPunctuation(c)) text.push_back(c);
  }
  // Articles become separators: mark every match, then split at whitespace and marks.
  std::vector<bool> separator(text.size(), false);
  const pcre2_code* code = ArticlePattern();
  pcre2_match_data* md = ThreadMatchData();
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    for (PCRE2_SIZE i = ov[0]; i < ov[1]; ++i) separator[i] = true;
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  std::vector<std::u32string> tokens;
  std::u32string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (separator[i] || IsPythonSpace(text[i])) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(text[i]);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

double TokenF1(const std::vector<std::u32string>& predicted, const std::vector<std::u32string>& gold) {
  if (predicted.empty() || gold.empty()) return 0.0;
  std::unordered_map<std::u32string_view, long> counts;
  counts.reserve(gold.size());
  for (const std::u32string& t : gold) ++counts[t];
  long common = 0;
  for (const std::u32string& t : predicted) {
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
