/*
 * Scores documents against a query with BM25, and separately flags texts that contain a query word
 * as a substring. Rank turns the query into numbered terms, fills a document-by-term count table
 * in one pass over the documents, then derives term weights and scores from it. Scoring has to
 * wait for that pass, since the weights need the document frequencies and the average length.
 * KeywordMatches shares none of this and keeps no counts or scores.
 */
#include "lib/tools/selection.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lib/text/quoted.hpp"
#include "lib/text/unicode.hpp"
#include "lib/text/words.hpp"

namespace qo::selection {

namespace {

// is_transparent, together with std::equal_to<>, lets the map be searched with a string_view, so
// no std::string is built per document token.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
};

}  // namespace

std::vector<std::string> Tokenize(std::string_view utf8) { return text::Words(utf8); }

std::vector<Ranked> Rank(std::string_view query, const std::vector<DocumentFields>& documents,
                         std::optional<int64_t> top_k) {
  std::vector<std::string> query_terms = Tokenize(query);
  if (query_terms.empty()) throw EmptyQuery();
  // Also keeps n_docs above zero for the average below.
  if (documents.empty()) return {};

  // Only query terms matter: count just those per document.
  std::unordered_map<std::string, size_t, ViewHash, std::equal_to<>> term_ids;
  std::vector<size_t> query_ids;
  query_ids.reserve(query_terms.size());
  for (const std::string& t : query_terms) {
    // A repeated term keeps its first id: "a b a" gives ids 0, 1, 0, so a's contribution is added
    // twice.
    auto [it, inserted] = term_ids.emplace(t, term_ids.size());
    query_ids.push_back(it->second);
  }
  size_t n_terms = term_ids.size();
  size_t n_docs = documents.size();
  std::vector<uint32_t> counts(n_docs * n_terms, 0);
  std::vector<double> lengths(n_docs, 0);
  std::vector<uint32_t> df(n_terms, 0);
  double total_length = 0;
  for (size_t d = 0; d < n_docs; ++d) {
    std::string joined;
    for (size_t f = 0; f < documents[d].size(); ++f) {
      if (f) joined.push_back(' ');
      joined += documents[d][f];
    }
    // The tokens are views into this string, so it must outlive the counting loop.
    std::string lowered = text::Lower(joined);
    std::vector<std::string_view> tokens = text::WordViews(lowered);
    lengths[d] = static_cast<double>(tokens.size());
    total_length += lengths[d];
    for (std::string_view tok : tokens) {
      auto it = term_ids.find(tok);
      if (it != term_ids.end()) {
        uint32_t& c = counts[d * n_terms + it->second];
        // Only a term's first hit in a document raises its document frequency.
        if (c == 0) ++df[it->second];
        ++c;
      }
    }
  }
  double avgdl = total_length / static_cast<double>(n_docs);
  std::vector<double> idf(n_terms, 0.0);
  for (size_t t = 0; t < n_terms; ++t) {
    if (df[t] == 0) continue;
    double dfv = df[t];
    // The added 1 keeps the weight positive even for a term found everywhere: 2 of 2 documents
    // gives ln(1.2), about 0.18.
    idf[t] = std::log(1.0 + (static_cast<double>(n_docs) - dfv + 0.5) / (dfv + 0.5));
  }
  std::vector<Ranked> scored;
  for (size_t d = 0; d < n_docs; ++d) {
    double score = 0.0;
    for (size_t q : query_ids) {
      uint32_t tf = counts[d * n_terms + q];
      if (tf == 0) continue;
      double tfv = tf;
      // A nonzero tf means some document has a token, so avgdl is not zero here.
      score += idf[q] * tfv * (kK1 + 1) / (tfv + kK1 * (1 - kB + kB * lengths[d] / avgdl));
    }
    if (score > 0.0) scored.push_back({d, score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  if (top_k) {
    int64_t n = static_cast<int64_t>(scored.size());
    // With 5 results, a top_k of 9 keeps 5, -2 keeps 3 and -9 keeps 0.
    int64_t keep = *top_k >= 0 ? std::min(*top_k, n) : std::max<int64_t>(0, n + *top_k);
    scored.resize(static_cast<size_t>(keep));
  }
  return scored;
}

std::vector<bool> KeywordMatches(std::string_view query, const std::vector<std::string>& texts) {
  std::vector<std::string> words = text::SplitWhitespace(text::Lower(query));
  std::vector<bool> out(texts.size(), false);
  if (words.empty()) return out;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string lowered = text::Lower(texts[i]);
    for (const std::string& w : words) {
      if (lowered.find(w) != std::string::npos) {
        out[i] = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace qo::selection
