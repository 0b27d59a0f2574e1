// Scoring kernels of memory retrieval: keyword statistics fitted once per candidate list (distinct
// token sets, IDF weights, mean length, per-entry caches keyed by record id), the weighted-overlap
// and BM25 keyword scores, the substring share of the entity and concept signals, exponential
// recency decay and the composite weighted total.
//
// Concurrency: a KeywordIndex is read by any number of threads once fitted; Fit needs exclusive
// access. The free functions are pure (LocalWallOf also reads the host's time zone). No Python.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo::memory {

// The tokens of `tokens` with repeats removed, each kept at its first occurrence.
std::vector<std::string> DistinctInOrder(const std::vector<std::string>& tokens);

// IDF weight of a token found in `df` of `n` documents: max(0, ln(1 + (n - df + 0.5) / (df + 0.5))).
double IdfWeight(std::size_t n, std::size_t df);

// Hash and equality that look up std::string keys by std::string_view.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using ViewMap = std::unordered_map<std::string, V, ViewHash, std::equal_to<>>;

// The analysed text of one fitted entry.
struct IndexedDoc {
  std::string content;           // the content the tokens were made from (cached entries only)
  std::string lowered;           // the lower-cased content (cached entries only)
  std::vector<int32_t> set_ids;  // distinct token ids, sorted
  std::vector<int32_t> seq_ids;  // every token id, sorted (kept only when lists are kept)
  std::size_t length = 0;        // number of tokens, repeats included
};

// Corpus statistics of one candidate list.
class KeywordIndex {
 public:
  // Tokenizes every content once. keys[i] is the cache key of entry i (nullopt: counted, not
  // cached); a later equal key replaces the earlier entry's cache. `keep_lists` keeps the token
  // lists that BM25 needs. Large lists are tokenised on up to `threads` threads of the process-wide
  // pool (lib/parallel/pool.hpp): a fit starts no thread of its own.
  void Fit(std::vector<std::string> contents, const std::vector<std::optional<std::string>>& keys, bool keep_lists,
           unsigned threads = 1);

  bool fitted() const { return fitted_; }
  double max_idf() const { return max_idf_; }
  double avgdl() const { return avgdl_; }
  std::size_t doc_count() const { return docs_.size(); }

  // Token id, or -1 for a token not in the fitted corpus.
  int32_t TokenId(std::string_view token) const;
  double IdfOf(int32_t id) const { return idf_[static_cast<std::size_t>(id)]; }
  // Tokens with their weights, in first-occurrence order over the corpus.
  std::vector<std::pair<std::string, double>> Idf() const;

  // The cached analysis under `key` when its stored content equals `content`, else null.
  const IndexedDoc* Cached(std::string_view key, std::string_view content) const;
  // The analysis of the i-th fitted entry (every entry, cached or not).
  const IndexedDoc& At(std::size_t i) const { return docs_[i]; }
  // Cached keys with their positions, for inspection.
  const ViewMap<std::size_t>& keys() const { return by_key_; }

 private:
  bool fitted_ = false;
  ViewMap<int32_t> vocab_;
  std::vector<std::string> tokens_;  // id -> token
  std::vector<double> idf_;          // id -> weight
  double max_idf_ = 1.0;
  double avgdl_ = 1.0;
  std::vector<IndexedDoc> docs_;
  ViewMap<std::size_t> by_key_;
};

// Lets go of `index`: a small one is freed here, a large one (a hundred thousand entries are
// hundreds of thousands of small blocks, a hundred milliseconds to free) on a helper of the
// process-wide pool (lib/parallel/pool.hpp), never on the caller. Only moves it into the pool's
// queue: safe in any destructor, a garbage collection's included. Any thread.
void DiscardIndex(KeywordIndex&& index);

// Puts `fresh` in `slot` and discards what the slot held. The pool is started when a large index
// is put in place, so that letting go of it later starts no thread.
void ReplaceIndex(KeywordIndex& slot, KeywordIndex&& fresh);

// The distinct query tokens with their weights under one fit.
struct QueryWeights {
  std::vector<std::string> tokens;  // distinct, first-occurrence order
  std::vector<int32_t> ids;         // token ids in the index, -1 when unseen
  std::vector<double> weights;      // idf, or max_idf for an unseen token
  double denom = 0.0;               // sum of weights in token order
};

// Weighs distinct query tokens against a fitted index.
QueryWeights WeighQuery(const KeywordIndex& index, std::vector<std::string> distinct_tokens);

// Occurrences of each query token in a document: from an indexed document (by id; counts are 0/1
// unless the document keeps its token list) or from fresh tokens (by text).
std::vector<int> TermCounts(const QueryWeights& q, const IndexedDoc& doc, bool counts);
std::vector<int> TermCounts(const QueryWeights& q, const std::vector<std::string>& doc_tokens);

// Sum of the weights of present query tokens over the denominator; 0 when the denominator <= 0.
double OverlapScore(const QueryWeights& q, const std::vector<int>& tf);
// Share of the query tokens present (the unweighted score before any fit); 0 for no tokens.
double PresentShare(const std::vector<int>& tf);
// BM25 with saturation tf / (tf + k1 * L), L = (1 - b) + b * dl / avgdl (ratio 1 when avgdl is 0).
double Bm25Score(const QueryWeights& q, const std::vector<int>& tf, std::size_t dl, double k1, double b,
                 double avgdl);

// Share of `lowered_items` that occur as substrings of `lowered_content`; 0 for no items.
double SubstringShare(std::string_view lowered_content, const std::vector<std::string>& lowered_items);

// exp(-age_days / h) clamped to [0, 1]. REQUIRES: h > 0.
double RecencyDecay(double age_days, double h);

// Days from 0001-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// A zoned time read in the host's local time, as datetime.astimezone() gives it: `naive_us` is the
// time's own wall clock in microseconds since 0001-01-01 and `offset_us` its offset from UTC.
// `micros` counts the local wall clock from 0001-01-01 and `seconds` is that wall clock in seconds,
// summed as a zone-less time's are (days, hours, minutes, seconds, then the fraction), so a zoned time
// and the zone-less local time of the same instant get the same age. Empty when the instant or its
// local time falls outside years 1 to 9999 or the host's calendar functions.
struct LocalWall {
  int64_t micros = 0;
  double seconds = 0.0;
};
std::optional<LocalWall> LocalWallOf(int64_t naive_us, int64_t offset_us);

struct CompositeWeights {
  double entity = 0.3, concept_ = 0.4, keyword = 0.2, recency = 0.1, importance = 0.2;
};

// ((1 - iw) * (we*e + wc*c + wk*k + wr*r) + iw * importance) * boost, clamped to [0, 1].
double CompositeTotal(const CompositeWeights& w, double e, double c, double k, double r, double importance,
                      double boost);

}  // namespace qo::memory
