// The keyword reranker's kernel: the IDF-weighted share of a query's distinct words that each
// candidate text holds, the IDF taken over the candidate texts themselves, and the order by that
// share, then by the candidates' own scores, highest first, stable.
//
// Tokens are the word runs of the lower-cased text (the host's \w+ on str.lower()). With N texts and
// df the number holding a token: idf = max(0, ln(1 + (N - df + 0.5) / (df + 0.5))). A query word no
// text holds weighs the largest idf (1.0 when no text has a token). Sums of weights are Neumaier-
// compensated, added in query order, so a text holding every query word scores exactly 1.0.
//
// Concurrency: pure function; any thread, no Python.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qo::rag {

struct KeywordRanking {
  std::vector<double> overlap;  // per text, in input order
  std::vector<size_t> order;    // input indexes, best first
};

// REQUIRES: scores.size() == texts.size().
KeywordRanking RankByKeywordOverlap(std::string_view query, const std::vector<std::string>& texts,
                                    const std::vector<double>& scores);

}  // namespace qo::rag
