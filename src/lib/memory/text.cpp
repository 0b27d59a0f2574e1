/*
 * Walks lower-cased text word by word to normalise it or measure keyword overlap, and weighs
 * tokens of lists that are already split. IdfWeights strips repeats within each document, then
 * leaves counting and the formula to IdfFromCollections. No state is kept between calls.
 */
#include "lib/memory/text.hpp"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "lib/text/unicode.hpp"

namespace qo::memory {

std::string Normalize(std::string_view utf8) {
  // Non-word characters become spaces and white-space runs collapse, so what is left is the word
  // runs joined by single spaces.
  std::string lowered = qo::text::Lower(utf8);
  std::string out;
  out.reserve(lowered.size());
  qo::text::ForEachWord(lowered, [&](std::string_view w) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  });
  return out;
}

double TokenOverlapScore(const std::vector<std::string>& query_tokens, std::string_view content) {
  if (query_tokens.empty()) return 0.0;
  std::string lowered = qo::text::Lower(content);
  // The views point into `lowered`, which must stay alive and unchanged while the set is used.
  std::unordered_set<std::string_view> words;
  qo::text::ForEachWord(lowered, [&](std::string_view w) { words.insert(w); });
  size_t hits = 0;
  // Query tokens are compared as given, so they must already be lower-cased to match.
  for (const std::string& t : query_tokens) {
    if (words.count(std::string_view(t)) != 0) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(query_tokens.size());
}

std::vector<std::pair<std::string, double>> IdfFromCollections(const std::vector<std::vector<std::string>>& docs) {
  std::vector<std::pair<std::string, double>> out;
  if (docs.empty()) return out;
  std::unordered_map<std::string, size_t> index;  // token -> position in out
  std::vector<long long> df;
  for (const auto& doc : docs) {
    for (const std::string& t : doc) {
      // `out.size()` is the slot a new token is about to take, which keeps `index`, `out` and `df`
      // aligned.
      auto [it, fresh] = index.try_emplace(t, out.size());
      if (fresh) {
        out.emplace_back(t, 0.0);
        df.push_back(0);
      }
      ++df[it->second];
    }
  }
  // Signed, because repeats within a collection can push df above n and make n - df negative.
  const long long n = static_cast<long long>(docs.size());
  for (size_t i = 0; i < out.size(); ++i) {
    double numerator = static_cast<double>(n - df[i]) + 0.5;
    double quotient = numerator / (static_cast<double>(df[i]) + 0.5);
    double weight = std::log(1.0 + quotient);
    // With n = 1 and df = 3 the logarithm is ln(2 / 3.5), about -0.56, and the weight becomes 0.
    out[i].second = weight > 0.0 ? weight : 0.0;
  }
  return out;
}

std::vector<std::pair<std::string, double>> IdfWeights(const std::vector<std::vector<std::string>>& docs) {
  std::vector<std::vector<std::string>> sets;
  sets.reserve(docs.size());
  for (const auto& doc : docs) {
    // Views refer to the strings in `docs`, not to `distinct`, whose growth may move its strings.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> distinct;
    for (const std::string& t : doc) {
      if (seen.insert(std::string_view(t)).second) distinct.push_back(t);
    }
    sets.push_back(std::move(distinct));
  }
  return IdfFromCollections(sets);
}

}  // namespace qo::memory
