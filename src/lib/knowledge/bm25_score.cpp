// The tokenizer, the BM25 term score and the scores of a list of texts as their own corpus.
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/knowledge/bm25.hpp"
#include "lib/memory/text.hpp"

namespace qo::knowledge {

// Scores texts against a query using only those texts as the corpus. ScoreTexts tokenizes each
// text, gathers counts, lengths and document frequencies in one pass, then sums Bm25TermScore in a
// second, since the frequencies and mean length need every text first.
std::vector<std::string> Tokenize(std::string_view utf8) { return qo::memory::Tokenize(utf8); }

double Bm25TermScore(double tf, double df, double n_docs, double doc_len, double avgdl, double k1, double b) {
  // The added 1.0 keeps the logarithm positive even for a term in every text: with n_docs 2 and df
  // 2 it is log(0.5 / 2.5 + 1), about 0.18.
  double idf = std::log(((n_docs - df) + 0.5) / (df + 0.5) + 1.0);
  if (avgdl == 0.0) throw ZeroDivision();
  double norm = (1.0 - b) + (b * doc_len) / avgdl;
  double denominator = tf + k1 * norm;
  if (denominator == 0.0) throw ZeroDivision();
  return ((idf * tf) * (k1 + 1.0)) / denominator;
}

std::vector<double> ScoreTexts(const std::vector<std::string>& texts, const std::vector<std::string>& query_terms,
                               double k1, double b) {
  std::vector<double> scores(texts.size(), 0.0);
  if (texts.empty() || query_terms.empty()) return scores;
  // Query term -> slot; per text, the count of each slot.
  std::unordered_map<std::string_view, size_t> slot_of;
  std::vector<size_t> order;
  for (const std::string& t : query_terms) {
    // A repeated term keeps its first slot but is pushed again, so "a b a" gives order 0, 1, 0 and
    // counts a twice.
    auto [it, fresh] = slot_of.emplace(t, slot_of.size());
    order.push_back(it->second);
  }
  std::vector<std::vector<uint32_t>> counts(texts.size(), std::vector<uint32_t>(slot_of.size(), 0));
  std::vector<double> lengths(texts.size(), 0.0);
  std::vector<double> df(slot_of.size(), 0.0);
  double total = 0.0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<std::string> tokens = Tokenize(texts[i]);
    lengths[i] = static_cast<double>(tokens.size());
    total += lengths[i];
    for (const std::string& token : tokens) {
      auto it = slot_of.find(token);
      if (it != slot_of.end()) ++counts[i][it->second];
    }
    // Adds one per text holding the term, however often it occurs there.
    for (size_t s = 0; s < df.size(); ++s) df[s] += counts[i][s] > 0 ? 1.0 : 0.0;
  }
  double n = static_cast<double>(texts.size());
  double avgdl = total / n;
  for (size_t i = 0; i < texts.size(); ++i) {
    double score = 0.0;
    for (size_t s : order) {
      uint32_t tf = counts[i][s];
      // Besides saving work, this keeps texts that are all empty, where avgdl is 0, from reaching
      // the throw.
      if (tf == 0) continue;
      score += Bm25TermScore(tf, df[s], n, lengths[i], avgdl, k1, b);
    }
    scores[i] = score;
  }
  return scores;
}

}  // namespace qo::knowledge
