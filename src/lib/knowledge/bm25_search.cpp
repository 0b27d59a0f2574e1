// Search: the best chunks for a query by BM25, from a walk of the query terms' postings pruned by
// their blocks' bounds, then the exact scores of the chunks that may still rank.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "lib/knowledge/bm25.hpp"
#include "lib/knowledge/bm25_tables.hpp"

namespace qo::knowledge {

namespace {

// An array of stamped entries sized to the index, whose memory comes from calloc: large blocks are
// mapped pages the kernel zeroes on first touch, so sizing it for 100,000 chunks costs nothing
// until a search touches a slot, and growing it drops the old block instead of copying it (a slot
// means something only when its stamp is the current search's, and a zero stamp never is). A
// zero-filled vector of that size would hold the loop thread for milliseconds on the first search
// of each thread and after each growth of the index. (Asking for 2 MB pages instead makes the first
// touch wait for the kernel to compact memory: several milliseconds on a busy machine.)
template <class T>
class StampArray {
 public:
  StampArray() = default;
  StampArray(const StampArray&) = delete;
  StampArray& operator=(const StampArray&) = delete;
  ~StampArray() { std::free(data_); }

  void Fit(size_t n) {
    if (n <= size_) return;
    size_t grown = std::max(n, size_ + size_ / 2);
    T* fresh = static_cast<T*>(std::calloc(grown, sizeof(T)));
    if (fresh == nullptr) throw std::bad_alloc();
    std::free(data_);
    data_ = fresh;
    size_ = grown;
  }
  T& operator[](size_t i) { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

// Per-thread scratch of Search: a score per chunk slot and two bit sets over the slots (which have a
// score in this search, which are among the leaders), so a search touches only its candidates'
// slots and clears only the bits it set. Postings that may not add a candidate test a bit in a set
// of 12 KB per 100,000 chunks before reading any score: with caches cold (another engine, or another
// search, ran in between) that is one line for 512 chunks instead of one per chunk.
struct SearchScratch {
  StampArray<double> score;      // per chunk slot; meaningful only where its `touched` bit is set
  StampArray<uint64_t> touched;  // bit set: the slot has a score in this search
  StampArray<uint64_t> leader;   // bit set: the slot is in `leaders`
  StampArray<uint64_t> member;   // per chunk slot, == stamp: the slot is in this search's subset
  std::vector<uint32_t> touched_slots;  // every slot with a score
  std::vector<uint32_t> leaders;  // the slots whose partial sum may be among the best `limit`
  std::vector<double> values;     // selection scratch
  uint64_t stamp = 0;

  static bool Has(StampArray<uint64_t>& bits, uint32_t slot) { return (bits[slot >> 6] >> (slot & 63)) & 1; }
  static void Put(StampArray<uint64_t>& bits, uint32_t slot) { bits[slot >> 6] |= uint64_t{1} << (slot & 63); }
  static void Drop(StampArray<uint64_t>& bits, uint32_t slot) { bits[slot >> 6] &= ~(uint64_t{1} << (slot & 63)); }

  void Fit(size_t slots) {
    // The last search's bits go first (a grown set starts zeroed, where clearing them is harmless).
    size_t words = (slots + 63) / 64;
    touched.Fit(words);
    leader.Fit(words);
    for (uint32_t slot : touched_slots) Drop(touched, slot);
    for (uint32_t slot : leaders) Drop(leader, slot);
    score.Fit(slots);
    member.Fit(slots);
    ++stamp;
    touched_slots.clear();
    leaders.clear();
  }
};

SearchScratch& Scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Slack for partial sums and bounds taken in another order than the final sums: comparisons that
// prune use these so that rounding never drops a chunk the exact sum would keep.
double Loose(double v) { return v * (1.0 + 1e-12) + 1e-300; }
double Tight(double v) { return v * (1.0 - 1e-12); }

struct Ranked {
  double score;
  int64_t seq;
  uint32_t doc;
};

bool Better(const Ranked& x, const Ranked& y) {
  if (x.score != y.score) return x.score > y.score;
  return x.seq < y.seq;
}

}  // namespace

// One search: the corpus statistics, the query's terms, the walk of their postings (term at a time,
// pruned by bounds), then the exact scores of the chunks that may still rank.
//
// The walk takes the terms of highest possible contribution first. Each term's bound is the most
// any of its blocks of postings can add (from the block's highest count and shortest chunk), and a
// block whose bound plus what the later terms can add stays below the k-th best partial sum makes no
// new candidates: a chunk first met there cannot reach the best `limit`. Once the terms still to
// walk cannot lift any chunk past the k-th best, the walk may stop, leaving the chunks whose partial
// sum plus those terms' bounds still reaches it. Those are rescored from their term lists in query
// order (as a per-chunk loop adds them, so the scores are the same to the last bit), from the
// highest bound down, until no bound left reaches the k-th best exact score.
class Bm25Index::Searcher {
 public:
  Searcher(const Bm25Index& index, const std::vector<std::string>& query_terms, const std::vector<std::string>* subset,
           size_t limit, double k1, double b)
      : index_(index), query_terms_(query_terms), subset_(subset), limit_(limit), k1_(k1), b_(b), s_(Scratch()) {}

  std::vector<Bm25Hit> Run() {
    std::vector<Bm25Hit> out;
    if (query_terms_.empty() || limit_ == 0) return out;
    s_.Fit(index_.docs_.size());
    stamp_ = s_.stamp;
    if (!MeasureCorpus()) return out;
    GatherTerms();
    Walk();
    std::vector<Ranked> ranked = Rescore();
    out.reserve(ranked.size());
    for (const Ranked& r : ranked) out.push_back(Bm25Hit{r.score, r.seq, index_.docs_[r.doc].id});
    return out;
  }

 private:
  struct QueryTerm {
    const Term* term;  // null when no chunk holds it
    uint32_t id;
    double idf;
    double weight;  // occurrences in the query
    double bound;   // the most it adds to one chunk's score
    const std::vector<BlockBound>* blocks = nullptr;  // the bounds of its full blocks
    BlockBound tail{};                                 // the bound of its partial last block
  };

  // The corpus size and mean length: the whole index's, or those of the subset's distinct ids
  // (indexed or not; lengths count only for indexed ones). False when the corpus is empty.
  bool MeasureCorpus() {
    if (subset_ == nullptr) {
      if (index_.n_docs_ == 0) return false;
      n_docs_ = static_cast<double>(index_.n_docs_);
      avgdl_ = index_.Avgdl();
      return true;
    }
    StringMap<char> extra;  // ids the index has no slot for, counted once
    int64_t count = 0;
    int64_t total = 0;
    for (const std::string& id : *subset_) {
      const uint32_t doc = index_.doc_ids_.Find(index_.docs_, id, HashText(id));
      if (doc == decltype(index_.doc_ids_)::kNone) {
        if (extra.emplace(id, 0).second) ++count;
        continue;
      }
      if (s_.member[doc] == stamp_) continue;
      s_.member[doc] = stamp_;
      ++count;
      if (index_.docs_[doc].indexed) total += index_.docs_[doc].len;
    }
    if (count == 0) return false;
    n_docs_ = static_cast<double>(count);
    avgdl_ = static_cast<double>(total) / n_docs_;
    return true;
  }

  bool Member(uint32_t doc) const { return subset_ == nullptr || s_.member[doc] == stamp_; }

  // The distinct terms with their document frequencies (over the distinct terms, in the corpus) and
  // bounds, and the query order as indexes into them (repeats included).
  void GatherTerms() {
    StringMap<uint32_t> slot_of;
    order_.reserve(query_terms_.size());
    for (const std::string& text : query_terms_) {
      auto [it, fresh] = slot_of.emplace(text, static_cast<uint32_t>(terms_.size()));
      if (fresh) {
        uint32_t id = index_.FindTerm(text);
        const Term* term = id == decltype(index_.term_ids_)::kNone ? nullptr : &index_.terms_[id];
        if (term != nullptr && term->postings.empty()) term = nullptr;  // a retired term
        double df = 0.0;
        if (term != nullptr) {
          if (subset_ == nullptr) {
            df = static_cast<double>(term->postings.size() - term->dead);
          } else {
            int64_t n = 0;
            for (const Posting& p : term->postings) n += p.Live() && Member(p.doc) ? 1 : 0;
            df = static_cast<double>(n);
          }
        }
        double idf = std::log(((n_docs_ - df) + 0.5) / (df + 0.5) + 1.0);
        terms_.push_back(QueryTerm{term, id, idf, 0.0, 0.0});
      }
      terms_[it->second].weight += 1.0;
      order_.push_back(it->second);
    }
    // The block bounds hold while the score rises with the count and falls with the length.
    prune_ = k1_ >= 0.0 && b_ >= 0.0 && b_ <= 1.0 && avgdl_ > 0.0;
    for (QueryTerm& q : terms_) {
      if (q.term == nullptr) continue;
      q.blocks = &index_.blocks_[q.id].bounds;
      if (!prune_) {
        q.bound = std::numeric_limits<double>::infinity();
        continue;
      }
      for (size_t i = q.blocks->size() * kBlockSize; i < q.term->postings.size(); ++i) {
        const Posting& p = q.term->postings[i];
        if (p.Live()) q.tail.Cover(p, index_.doc_lens_[p.doc]);
      }
      double most = q.tail.max_count == 0 ? 0.0 : BlockScore(q, q.tail);
      for (const BlockBound& block : *q.blocks) most = std::max(most, BlockScore(q, block));
      q.bound = most;
    }
  }

  double TermScore(const QueryTerm& q, uint32_t len, uint32_t count) const {
    double tf = static_cast<double>(count);
    double dl = static_cast<double>(len);
    double norm = (1.0 - b_) + (b_ * dl) / avgdl_;
    return ((q.idf * tf) * (k1_ + 1.0)) / (tf + k1_ * norm);
  }
  // The most a posting of `block` adds: the term score of its highest count in its shortest chunk,
  // once per occurrence in the query.
  double BlockScore(const QueryTerm& q, const BlockBound& block) const {
    return TermScore(q, block.min_len, block.max_count) * q.weight;
  }

  // Term at a time, the terms of highest bound first, until stopping pays.
  void Walk() {
    std::vector<size_t> by_bound;
    for (size_t t = 0; t < terms_.size(); ++t) {
      if (terms_[t].term == nullptr) continue;
      by_bound.push_back(t);
      unwalked_postings_ += terms_[t].term->postings.size();
      remaining_ += terms_[t].bound;
    }
    std::stable_sort(by_bound.begin(), by_bound.end(),
                     [&](size_t x, size_t y) { return terms_[x].bound > terms_[y].bound; });
    for (size_t n = 0; n < by_bound.size(); ++n) {
      if (Loose(remaining_) < threshold_ && RescoringIsCheaper()) break;
      const QueryTerm& q = terms_[by_bound[n]];
      double rest = 0.0;  // the bound of the terms after this one
      for (size_t m = n + 1; m < by_bound.size(); ++m) rest += terms_[by_bound[m]].bound;
      WalkTerm(q, rest);
      unwalked_postings_ -= q.term->postings.size();
      remaining_ = rest;
      UpdateThreshold();
    }
  }

  // Adds the term's contribution to every chunk it holds, except that a block whose postings
  // cannot lift a chunk met there for the first time to the k-th best makes no new candidates.
  void WalkTerm(const QueryTerm& q, double rest) {
    const std::vector<Posting>& postings = q.term->postings;
    const Segmented<uint32_t>& lens = index_.doc_lens_;
    const size_t n = postings.size();
    const double floor = Tight(threshold_);
    for (size_t begin = 0; begin < n; begin += kBlockSize) {
      const BlockBound& bound = begin / kBlockSize < q.blocks->size() ? (*q.blocks)[begin / kBlockSize] : q.tail;
      const bool create = !(threshold_ > kNegInf && Loose(BlockScore(q, bound) + rest) < floor);
      const size_t end = std::min(n, begin + kBlockSize);
      for (size_t i = begin; i < end; ++i) {
        const Posting& p = postings[i];
        // The scores are read at random: asking ahead for those that will be read keeps several
        // misses in flight.
        if (i + kAhead < n) {
          const uint32_t ahead = postings[i + kAhead].doc;
          if (ahead != kDeadDoc && (create || SearchScratch::Has(s_.touched, ahead))) {
            __builtin_prefetch(&s_.score[ahead], 1);
            __builtin_prefetch(&lens[ahead]);
          }
        }
        if (!p.Live() || !Member(p.doc)) continue;
        if (!SearchScratch::Has(s_.touched, p.doc)) {
          if (!create) continue;
          SearchScratch::Put(s_.touched, p.doc);
          s_.score[p.doc] = 0.0;
          s_.touched_slots.push_back(p.doc);
        }
        double& score = s_.score[p.doc];
        score += TermScore(q, lens[p.doc], p.count) * q.weight;
        // The leaders hold every chunk whose partial sum reaches the k-th best: sums only grow, so
        // the best `limit` are always among them.
        if (score >= threshold_ && !SearchScratch::Has(s_.leader, p.doc)) {
          SearchScratch::Put(s_.leader, p.doc);
          s_.leaders.push_back(p.doc);
        }
      }
    }
  }

  // The k-th largest partial sum, selected among the leaders, who are then cut to those reaching it.
  void UpdateThreshold() {
    if (s_.leaders.size() < limit_ || !prune_) return;
    std::vector<double>& values = s_.values;
    values.clear();
    for (uint32_t doc : s_.leaders) values.push_back(s_.score[doc]);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(limit_ - 1), values.end(),
                     std::greater<double>());
    threshold_ = values[limit_ - 1];
    size_t kept = 0;
    for (uint32_t doc : s_.leaders) {
      if (s_.score[doc] >= threshold_) {
        s_.leaders[kept++] = doc;
      } else {
        SearchScratch::Drop(s_.leader, doc);
      }
    }
    s_.leaders.resize(kept);
  }

  // The lowest partial sum that, with what the unwalked terms may add, can still reach the k-th best.
  double Cut() const { return threshold_ == kNegInf ? kNegInf : Tight(threshold_) - Loose(remaining_); }

  // Whether rescoring the chunks that would survive a stop here (their term lists are scanned) costs
  // less than walking the postings left: without this check a stop after a few terms can leave tens
  // of thousands of candidates, each rescored over its whole term list, at many times the cost of
  // walking the rest.
  bool RescoringIsCheaper() const {
    const double cut = Cut();
    size_t cost = 0;
    for (uint32_t doc : s_.touched_slots) {
      if (s_.score[doc] < cut) continue;
      cost += index_.docs_[doc].terms.size() + 1;
      if (cost > unwalked_postings_) return false;
    }
    return true;
  }

  struct Candidate {
    double bound;  // partial sum plus what the unwalked terms may add
    uint32_t doc;
  };

  // The best `limit` chunks with their exact scores, best first, from the chunks whose partial sum
  // may still reach the k-th best. Rescoring one from its term list reads its records at random;
  // when the candidates are many (thousands of chunks tied at the k-th place, say), walking the
  // query terms' postings once more for all of them at a time costs less.
  std::vector<Ranked> Rescore() {
    std::vector<Candidate> candidates;
    const double cut = Cut();
    for (uint32_t doc : s_.touched_slots) {
      const double partial = s_.score[doc];
      if (partial >= cut) candidates.push_back(Candidate{partial + remaining_, doc});
    }
    size_t postings = 0;
    for (const QueryTerm& q : terms_) postings += q.term == nullptr ? 0 : q.term->postings.size();
    if (candidates.size() * kRescoreCost > postings) return RescoreInBulk(candidates);
    return RescoreFromTermLists(candidates);
  }

  // Takes the candidates from the highest bound down, each rescored from its term list, until no
  // bound left reaches the k-th best exact score.
  std::vector<Ranked> RescoreFromTermLists(std::vector<Candidate>& candidates) {
    auto lower_bound_first = [](const Candidate& x, const Candidate& y) { return x.bound < y.bound; };
    std::make_heap(candidates.begin(), candidates.end(), lower_bound_first);
    std::vector<Ranked> ranked;  // the best `limit` so far, the worst at the front (a heap)
    BuildQueryTable();
    for (auto end = candidates.end(); end != candidates.begin(); --end) {
      std::pop_heap(candidates.begin(), end, lower_bound_first);
      const Candidate& c = *(end - 1);
      if (ranked.size() >= limit_ && Loose(c.bound) < Tight(ranked.front().score)) break;
      double score = ExactScore(c.doc);
      if (!(score > 0.0)) continue;
      const Doc& d = index_.docs_[c.doc];
      Ranked r{score, d.seq < 0 ? 0 : d.seq, c.doc};
      if (ranked.size() < limit_) {
        ranked.push_back(r);
        std::push_heap(ranked.begin(), ranked.end(), Better);
      } else if (Better(r, ranked.front())) {
        std::pop_heap(ranked.begin(), ranked.end(), Better);
        ranked.back() = r;
        std::push_heap(ranked.begin(), ranked.end(), Better);
      }
    }
    std::sort(ranked.begin(), ranked.end(), Better);
    return ranked;
  }

  // Every candidate's count of each query term and its length, from one more walk of the postings,
  // then its score in query order; the ordinals are read only for the chunks at or above the k-th
  // best score.
  std::vector<Ranked> RescoreInBulk(const std::vector<Candidate>& candidates) {
    const size_t nd = terms_.size();
    // The partial sums are done with: a candidate's slot now holds -(its index + 1).
    for (size_t i = 0; i < candidates.size(); ++i) s_.score[candidates[i].doc] = -1.0 - static_cast<double>(i);
    std::vector<uint32_t> counts(candidates.size() * nd, 0);
    std::vector<uint32_t> lengths(candidates.size(), 0);
    for (size_t t = 0; t < nd; ++t) {
      if (terms_[t].term == nullptr) continue;
      for (const Posting& p : terms_[t].term->postings) {
        if (!p.Live() || !SearchScratch::Has(s_.touched, p.doc) || !(s_.score[p.doc] < 0.0) || !Member(p.doc)) {
          continue;
        }
        const size_t i = static_cast<size_t>(-1.0 - s_.score[p.doc]);
        counts[i * nd + t] = p.count;
        lengths[i] = index_.doc_lens_[p.doc];
      }
    }
    std::vector<Ranked> scored;
    for (size_t i = 0; i < candidates.size(); ++i) {
      double score = 0.0;
      for (uint32_t t : order_) {
        const uint32_t count = counts[i * nd + t];
        if (count != 0) score += TermScore(terms_[t], lengths[i], count);
      }
      if (score > 0.0) scored.push_back(Ranked{score, 0, candidates[i].doc});
    }
    if (scored.size() > limit_) {
      auto higher = [](const Ranked& x, const Ranked& y) { return x.score > y.score; };
      std::nth_element(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(limit_ - 1), scored.end(), higher);
      const double kth = scored[limit_ - 1].score;
      scored.erase(std::remove_if(scored.begin(), scored.end(), [&](const Ranked& r) { return r.score < kth; }),
                   scored.end());
    }
    for (Ranked& r : scored) {
      const int64_t seq = index_.docs_[r.doc].seq;
      r.seq = seq < 0 ? 0 : seq;
    }
    std::sort(scored.begin(), scored.end(), Better);
    if (scored.size() > limit_) scored.resize(limit_);
    return scored;
  }

  // The distinct query terms by term id, in a small open-addressed table of the query's own size: a
  // table over the whole vocabulary would be touched at random by the rescoring (every term of each
  // rescored chunk is looked up), faulting in pages of a multi-megabyte array on the loop thread.
  void BuildQueryTable() {
    table_.Reset(terms_.size(), 4);
    for (uint32_t t = 0; t < terms_.size(); ++t) {
      if (terms_[t].term != nullptr) table_.Add(qo::HashMix(terms_[t].id), TermIndex{terms_[t].id, t});
    }
    counts_.assign(terms_.size(), 0);
  }
  int QueryIndex(uint32_t term) const {
    const TermIndex& slot = table_.Find(qo::HashMix(term), [term](const TermIndex& s) { return s.term == term; });
    return slot.Empty() ? -1 : static_cast<int>(slot.index);
  }

  // The chunk's score as the per-chunk loop adds it: its count of every distinct query term, then
  // the term scores in query order.
  double ExactScore(uint32_t doc) {
    const Doc& d = index_.docs_[doc];
    std::fill(counts_.begin(), counts_.end(), 0u);
    for (const TermSlot& slot : d.terms) {
      const int index = QueryIndex(slot.term);
      if (index >= 0) counts_[static_cast<size_t>(index)] = index_.terms_[slot.term].postings[slot.pos].count;
    }
    double score = 0.0;
    for (uint32_t t : order_) {
      if (counts_[t] != 0) score += TermScore(terms_[t], static_cast<uint32_t>(d.len), counts_[t]);
    }
    return score;
  }

  static constexpr size_t kAhead = 16;
  // What rescoring one candidate from its term list costs, in postings walked.
  static constexpr size_t kRescoreCost = 24;

  const Bm25Index& index_;
  const std::vector<std::string>& query_terms_;
  const std::vector<std::string>* subset_;
  const size_t limit_;
  const double k1_;
  const double b_;
  SearchScratch& s_;
  uint64_t stamp_ = 0;
  double n_docs_ = 0.0;
  double avgdl_ = 0.0;
  bool prune_ = false;
  std::vector<QueryTerm> terms_;
  std::vector<uint32_t> order_;
  double remaining_ = 0.0;     // the bound of the terms not yet walked
  double threshold_ = kNegInf;  // the k-th best partial sum (-inf while fewer than k are known)
  size_t unwalked_postings_ = 0;
  qo::SmallTable<TermIndex> table_;  // term id -> index in terms_
  std::vector<uint32_t> counts_;
};

std::vector<Bm25Hit> Bm25Index::Search(const std::vector<std::string>& query_terms,
                                       const std::vector<std::string>* subset, size_t limit, double k1,
                                       double b) const {
  Settle();
  return Searcher(*this, query_terms, subset, limit, k1, b).Run();
}

}  // namespace qo::knowledge
