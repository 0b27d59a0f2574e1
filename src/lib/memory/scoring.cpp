/*
 * Scores documents against a query by word overlap, BM25, substrings, age and a weighted blend.
 * KeywordIndex::Fit must come first: it gives each distinct token an id and an
 * inverse-document-frequency weight, and stores each document as sorted ids. WeighQuery then looks
 * up the query's tokens, TermCounts yields one count per query token in the same order, and
 * OverlapScore and Bm25Score combine those counts with the weights. Large indexes are freed
 * through the process-wide pool when replaced or discarded.
 */
#include "lib/memory/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "lib/text/unicode.hpp"

#include "lib/memory/text.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::memory {

std::vector<std::string> DistinctInOrder(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(tokens.size());
  for (const std::string& t : tokens) {
    // The views in `seen` point into `tokens`, not into `out`, so they stay valid while `out` is
    // filled.
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

// The logarithm's argument equals (n + 1) / (df + 0.5), so a token found in every document still
// weighs a little: for n = 10, df = 1 gives ln(7.33), about 1.99, and df = 10 about 0.05. The
// clamp to 0 matters only when df exceeds n.
double IdfWeight(std::size_t n, std::size_t df) {
  double nn = static_cast<double>(n);
  double d = static_cast<double>(df);
  return std::max(0.0, std::log(1.0 + (nn - d + 0.5) / (d + 0.5)));
}

namespace {

// One contiguous range of documents tokenised together: its own vocabulary (first-occurrence order)
// and, per document, the lower-cased text and the local token ids.
struct Chunk {
  std::size_t begin = 0, end = 0;
  ViewMap<int32_t> vocab;
  std::vector<const std::string*> order;  // local id -> token
  std::vector<std::string> lowered;
  std::vector<std::vector<int32_t>> ids;
};

void Tokenise(const std::vector<std::string>& contents, Chunk& c) {
  for (std::size_t i = c.begin; i < c.end; ++i) {
    std::string lowered = qo::text::Lower(contents[i]);
    std::vector<int32_t> ids;
    for (std::string_view w : WordViews(lowered)) {
      auto it = c.vocab.find(w);
      if (it == c.vocab.end()) {
        it = c.vocab.emplace(std::string(w), static_cast<int32_t>(c.order.size())).first;
        // `order` points at the keys stored in `vocab`, so the map must not move its keys as it
        // grows. The new id is the size of `order` before this push, which keeps ids and positions
        // equal.
        c.order.push_back(&it->first);
      }
      ids.push_back(it->second);
    }
    c.lowered.push_back(std::move(lowered));
    c.ids.push_back(std::move(ids));
  }
}

}  // namespace

void KeywordIndex::Fit(std::vector<std::string> contents, const std::vector<std::optional<std::string>>& keys,
                       bool keep_lists, unsigned threads) {
  const std::size_t n = contents.size();
  // Below 2048 documents one part does all the work; above, each part gets at least 1024. With n =
  // 5000 and 8 threads there are 4 parts of 1250 documents. A thread count of 0 still gives one
  // part.
  unsigned parts = n < 2048 ? 1u : std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(n / 1024)));
  std::vector<Chunk> chunks(parts);
  for (unsigned p = 0; p < parts; ++p) {
    chunks[p].begin = n * p / parts;
    chunks[p].end = n * (p + 1) / parts;
  }
  // The chunks run on the process-wide pool's helpers: a fit starts no thread of its own.
  auto run = [&](auto&& fn) { qo::parallel::ForEachIndex(parts, parts, [&](std::size_t p) { fn(static_cast<unsigned>(p)); }); };
  run([&](unsigned p) { Tokenise(contents, chunks[p]); });
  // Merge the chunk vocabularies in document order, so global ids follow first occurrence.
  ViewMap<int32_t> vocab;
  std::vector<std::string> tokens;
  // remap[p][local id] is the global id. If chunk 0 saw "a", "b" and chunk 1 saw "b", "c", the
  // global tokens are a, b, c and remap[1] is {1, 2}.
  std::vector<std::vector<int32_t>> remap(parts);
  for (unsigned p = 0; p < parts; ++p) {
    remap[p].reserve(chunks[p].order.size());
    for (const std::string* t : chunks[p].order) {
      auto [it, added] = vocab.try_emplace(*t, static_cast<int32_t>(tokens.size()));
      if (added) tokens.push_back(*t);
      remap[p].push_back(it->second);
    }
  }
  std::vector<IndexedDoc> docs(n);
  run([&](unsigned p) {
    Chunk& c = chunks[p];
    for (std::size_t i = c.begin; i < c.end; ++i) {
      IndexedDoc& doc = docs[i];
      std::vector<int32_t>& ids = c.ids[i - c.begin];
      for (int32_t& id : ids) id = remap[p][static_cast<std::size_t>(id)];
      // The length counts repeated tokens, and has to be taken before `ids` may be moved away
      // below.
      doc.length = ids.size();
      // TermCounts searches both id lists by bisection, so they must be sorted; seq_ids therefore
      // holds repeats side by side, not in text order.
      std::sort(ids.begin(), ids.end());
      doc.set_ids = ids;
      doc.set_ids.erase(std::unique(doc.set_ids.begin(), doc.set_ids.end()), doc.set_ids.end());
      if (keep_lists) doc.seq_ids = std::move(ids);
      // Text is kept only for documents with a key, since Cached finds documents by key alone and
      // then compares their content.
      if (i < keys.size() && keys[i]) {
        doc.content = std::move(contents[i]);
        doc.lowered = std::move(c.lowered[i - c.begin]);
      }
    }
  });
  std::vector<std::size_t> df(tokens.size(), 0);
  std::size_t total = 0;
  ViewMap<std::size_t> by_key;
  for (std::size_t i = 0; i < n; ++i) {
    total += docs[i].length;
    for (int32_t id : docs[i].set_ids) ++df[static_cast<std::size_t>(id)];
    // When a key occurs twice, the later document replaces the earlier one in the lookup; both
    // still count in df and the average length.
    if (i < keys.size() && keys[i]) by_key[*keys[i]] = i;
  }
  std::vector<double> idf(tokens.size());
  double max_idf = 0.0;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    idf[t] = IdfWeight(n, df[t]);
    max_idf = t == 0 ? idf[t] : std::max(max_idf, idf[t]);
  }
  // Members are replaced only after the new data is complete, so an exception thrown while
  // building it leaves the previous fit in place.
  vocab_ = std::move(vocab);
  tokens_ = std::move(tokens);
  idf_ = std::move(idf);
  max_idf_ = tokens_.empty() ? 1.0 : max_idf;
  avgdl_ = n == 0 ? 1.0 : static_cast<double>(total) / static_cast<double>(n);
  docs_ = std::move(docs);
  by_key_ = std::move(by_key);
  fitted_ = true;
}

int32_t KeywordIndex::TokenId(std::string_view token) const {
  auto it = vocab_.find(token);
  return it == vocab_.end() ? -1 : it->second;
}

std::vector<std::pair<std::string, double>> KeywordIndex::Idf() const {
  std::vector<std::pair<std::string, double>> out;
  out.reserve(tokens_.size());
  for (std::size_t t = 0; t < tokens_.size(); ++t) out.emplace_back(tokens_[t], idf_[t]);
  return out;
}

// A hit needs the same key and the same content, so an edited text under a known key returns null.
// The pointer refers into docs_ and must not be used after another Fit.
const IndexedDoc* KeywordIndex::Cached(std::string_view key, std::string_view content) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  const IndexedDoc& doc = docs_[it->second];
  return doc.content == content ? &doc : nullptr;
}

QueryWeights WeighQuery(const KeywordIndex& index, std::vector<std::string> distinct_tokens) {
  QueryWeights q;
  q.tokens = std::move(distinct_tokens);
  for (const std::string& t : q.tokens) {
    int32_t id = index.TokenId(t);
    q.ids.push_back(id);
    // A token the index lacks takes the highest known weight. It enlarges `denom` but cannot match
    // an indexed document: with one matched token of weight 1 and an unknown one at 3,
    // OverlapScore gives 1 / 4.
    double w = id < 0 ? index.max_idf() : index.IdfOf(id);
    q.weights.push_back(w);
    q.denom += w;
  }
  return q;
}

// The ids in `q` must come from the index that holds `doc`. With `counts` set, the result relies
// on seq_ids, which Fit fills only when keep_lists is true; otherwise each count is 0 or 1.
std::vector<int> TermCounts(const QueryWeights& q, const IndexedDoc& doc, bool counts) {
  std::vector<int> tf(q.ids.size(), 0);
  for (std::size_t i = 0; i < q.ids.size(); ++i) {
    int32_t id = q.ids[i];
    if (id < 0) continue;
    if (counts) {
      auto [lo, hi] = std::equal_range(doc.seq_ids.begin(), doc.seq_ids.end(), id);
      tf[i] = static_cast<int>(hi - lo);
    } else {
      tf[i] = std::binary_search(doc.set_ids.begin(), doc.set_ids.end(), id) ? 1 : 0;
    }
  }
  return tf;
}

// Matches by text instead of id, so a token unknown to the index can still be counted here.
std::vector<int> TermCounts(const QueryWeights& q, const std::vector<std::string>& doc_tokens) {
  std::unordered_map<std::string_view, int> counts;
  for (const std::string& t : doc_tokens) ++counts[t];
  std::vector<int> tf(q.tokens.size(), 0);
  for (std::size_t i = 0; i < q.tokens.size(); ++i) {
    auto it = counts.find(q.tokens[i]);
    if (it != counts.end()) tf[i] = it->second;
  }
  return tf;
}

double OverlapScore(const QueryWeights& q, const std::vector<int>& tf) {
  if (q.denom <= 0.0) return 0.0;
  double matched = 0.0;
  for (std::size_t i = 0; i < tf.size(); ++i) {
    if (tf[i] > 0) matched += q.weights[i];
  }
  return matched / q.denom;
}

double PresentShare(const std::vector<int>& tf) {
  if (tf.empty()) return 0.0;
  std::size_t present = 0;
  for (int n : tf) present += n > 0 ? 1 : 0;
  return static_cast<double>(present) / static_cast<double>(tf.size());
}

double Bm25Score(const QueryWeights& q, const std::vector<int>& tf, std::size_t dl, double k1, double b,
                 double avgdl) {
  if (q.denom <= 0.0) return 0.0;
  double ratio = avgdl == 0.0 ? 1.0 : static_cast<double>(dl) / avgdl;
  double length = (1.0 - b) + b * ratio;
  double matched = 0.0;
  for (std::size_t i = 0; i < tf.size(); ++i) {
    // Skipping absent terms also avoids 0 / 0 when k1 * length is 0.
    if (tf[i] == 0) continue;
    double f = static_cast<double>(tf[i]);
    // The factor k1 + 1 cancels in the next line, leaving f / (f + k1 * length), which stays at or
    // below 1 for non-negative k1 * length. With k1 = 1.5 and length 1, one occurrence earns 0.4
    // of the token's weight and three earn 0.67.
    double saturation = f * (k1 + 1.0) / (f + k1 * length);
    matched += q.weights[i] * (saturation / (k1 + 1.0));
  }
  return matched / q.denom;
}

double SubstringShare(std::string_view lowered_content, const std::vector<std::string>& lowered_items) {
  if (lowered_items.empty()) return 0.0;
  std::size_t hits = 0;
  for (const std::string& item : lowered_items) {
    // Matches inside words count too ("cat" is found in "concatenate"), and an empty item is a hit
    // in any text. Both sides must already be lower-cased.
    if (lowered_content.find(item) != std::string_view::npos) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(lowered_items.size());
}

double RecencyDecay(double age_days, double h) {
  double raw = std::exp(-age_days / h);
  // Written as a negated comparison so that NaN, as from 0 / 0, also gives 0. A negative age gives
  // a value above 1, which the next line caps.
  if (!(raw >= 0.0)) return 0.0;
  return std::min(1.0, raw);
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Years are counted from March, so a leap day falls at the end. The cast of -3 relies on
  // unsigned wrap-around: March becomes month 0, January month 10. For 1970-01-01, era is 4 and
  // doe 135080, which gives 719162.
  const unsigned doy = (153 * (m + (m > 2 ? static_cast<unsigned>(-3) : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 719162;  // 0001-01-01 is day 0
}

std::optional<LocalWall> LocalWallOf(int64_t naive_us, int64_t offset_us) {
  constexpr int64_t kDayUs = int64_t{86400} * 1000000;
  constexpr int64_t kUnixEpochDays = 719162;  // DaysFromCivil(1970, 1, 1)
  const int64_t instant_us = naive_us - offset_us;
  if (instant_us < 0) return std::nullopt;
  const int64_t utc_us = instant_us - kUnixEpochDays * kDayUs;
  // Rounds down for times before 1970 too, which keeps `frac` between 0 and 999999: utc_us = -1
  // becomes second -1 with frac 999999.
  const int64_t secs = utc_us >= 0 ? utc_us / 1000000 : -((-utc_us + 999999) / 1000000);
  const int64_t frac = utc_us - secs * 1000000;
  std::tm tm{};
  const time_t t = static_cast<time_t>(secs);
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) return std::nullopt;
  const int64_t days =
      DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
  LocalWall out;
  out.micros = days * kDayUs + (int64_t{tm.tm_hour} * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000000 + frac;
  out.seconds = static_cast<double>(days) * 86400.0 + tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec +
                static_cast<double>(frac) / 1e6;
  return out;
}

double CompositeTotal(const CompositeWeights& w, double e, double c, double k, double r, double importance,
                      double boost) {
  double relevance = w.entity * e;
  relevance += w.concept_ * c;
  relevance += w.keyword * k;
  relevance += w.recency * r;
  // Importance is blended with relevance before the boost: weight 0.2, relevance 0.5, importance 1
  // and boost 1.5 give (0.4 + 0.2) * 1.5 = 0.9.
  double total = ((1.0 - w.importance) * relevance + w.importance * importance) * boost;
  if (total < 0.0) return 0.0;
  if (total > 1.0) return 1.0;
  // NaN fails both comparisons above and is the only value unequal to itself, so it ends as 0.
  if (total != total) return 0.0;
  return total;
}

// ---- discarding large indexes ----

namespace {

// Entries from which an index is freed on one of the process-wide pool's helpers; smaller ones are
// freed in place.
constexpr std::size_t kReclaimFromEntries = 1024;

}  // namespace

void DiscardIndex(KeywordIndex&& index) {
  // Taking ownership first means a small index is destroyed on return, in the calling thread.
  KeywordIndex dropped(std::move(index));
  if (dropped.doc_count() >= kReclaimFromEntries) qo::parallel::FreeOnPool(std::move(dropped));
}

void ReplaceIndex(KeywordIndex& slot, KeywordIndex&& fresh) {
  if (fresh.doc_count() >= kReclaimFromEntries) (void)qo::parallel::PoolThreads();
  // The slot already holds the new index when the old one is discarded, and the old one's own size
  // decides where it is freed.
  DiscardIndex(std::exchange(slot, std::move(fresh)));
}

}  // namespace qo::memory
