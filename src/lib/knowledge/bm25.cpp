#include "lib/knowledge/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>

#include "lib/memory/text.hpp"
#include "lib/text/unicode.hpp"

namespace qo::knowledge {

std::vector<std::string> Tokenize(std::string_view utf8) { return qo::memory::Tokenize(utf8); }

double Bm25TermScore(double tf, double df, double n_docs, double doc_len, double avgdl, double k1, double b) {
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
    for (size_t s = 0; s < df.size(); ++s) df[s] += counts[i][s] > 0 ? 1.0 : 0.0;
  }
  double n = static_cast<double>(texts.size());
  double avgdl = total / n;
  for (size_t i = 0; i < texts.size(); ++i) {
    double score = 0.0;
    for (size_t s : order) {
      uint32_t tf = counts[i][s];
      if (tf == 0) continue;
      score += Bm25TermScore(tf, df[s], n, lengths[i], avgdl, k1, b);
    }
    scores[i] = score;
  }
  return scores;
}

namespace {

uint64_t HashText(std::string_view s) { return std::hash<std::string_view>{}(s); }
uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

uint32_t Bm25Index::TermTable::Find(const Terms& terms, std::string_view text, uint64_t hash) const {
  const std::vector<Slot>& slots = parts_[PartOf(hash)].slots;
  if (slots.empty()) return kNone;
  size_t mask = slots.size() - 1;
  uint32_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.id == kNone) return kNone;
    if (slot.tag == tag && terms[slot.id].text == text) return slot.id;
  }
}

void Bm25Index::TermTable::Grow(Part& part, const Terms& terms) {
  std::vector<Slot> old = std::move(part.slots);
  part.slots.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  size_t mask = part.slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kNone) continue;
    size_t i = terms[slot.id].hash & mask;
    while (part.slots[i].id != kNone) i = (i + 1) & mask;
    part.slots[i] = slot;
  }
}

void Bm25Index::TermTable::Insert(const Terms& terms, uint32_t id) {
  uint64_t hash = terms[id].hash;
  Part& part = parts_[PartOf(hash)];
  if ((part.size + 1) * 4 > part.slots.size() * 3) Grow(part, terms);
  size_t mask = part.slots.size() - 1;
  size_t i = hash & mask;
  while (part.slots[i].id != kNone) i = (i + 1) & mask;
  part.slots[i] = Slot{id, TagOf(hash)};
  ++part.size;
}

void Bm25Index::TermTable::Erase(const Terms& terms, uint32_t id) {
  Part& part = parts_[PartOf(terms[id].hash)];
  std::vector<Slot>& slots = part.slots;
  size_t mask = slots.size() - 1;
  size_t i = terms[id].hash & mask;
  while (slots[i].id != id) i = (i + 1) & mask;
  // Backward shift: move later entries of the probe run into the hole when their home allows it.
  for (size_t j = (i + 1) & mask; slots[j].id != kNone; j = (j + 1) & mask) {
    size_t home = terms[slots[j].id].hash & mask;
    bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!between) {
      slots[i] = slots[j];
      i = j;
    }
  }
  slots[i] = Slot{};
  --part.size;
}

uint32_t Bm25Index::FindTerm(std::string_view term) const { return term_ids_.Find(terms_, term, HashText(term)); }

const Bm25Index::Doc* Bm25Index::FindDoc(std::string_view chunk_id) const {
  const uint32_t* doc = doc_ids_.Find(chunk_id);
  return doc == nullptr ? nullptr : &docs_[*doc];
}

uint32_t Bm25Index::InternTerm(std::string_view term) {
  uint64_t hash = HashText(term);
  uint32_t found = term_ids_.Find(terms_, term, hash);
  if (found != TermTable::kNone) return found;
  uint32_t id;
  if (!free_terms_.empty()) {
    id = free_terms_.back();
    free_terms_.pop_back();
    terms_[id].text.assign(term);
    terms_[id].hash = hash;
  } else {
    id = static_cast<uint32_t>(terms_.size());
    terms_.push_back(Term{std::string(term), hash, {}});
    stamp_.push_back(0);
    stamp_slot_.push_back(0);
  }
  term_ids_.Insert(terms_, id);
  return id;
}

void Bm25Index::DropPostings(uint32_t doc) {
  Doc& d = docs_[doc];
  for (const TermSlot& slot : d.terms) DropEntry(slot);
  d.terms.clear();
}

// Takes one chunk's entry out of a term's posting list: the list's last entry fills the hole, and
// its chunk learns the new position. A term left without chunks leaves the vocabulary.
void Bm25Index::DropEntry(const TermSlot& slot) {
  Term& term = terms_[slot.term];
  Posting last = term.postings.back();
  term.postings[slot.pos] = last;
  docs_[last.doc].terms[last.slot].pos = slot.pos;
  term.postings.pop_back();
  if (term.postings.empty()) {
    term_ids_.Erase(terms_, slot.term);
    term.text.clear();
    term.text.shrink_to_fit();
    term.postings.shrink_to_fit();
    free_terms_.push_back(slot.term);
  }
}

void Bm25Index::MoveToSource(Doc& doc, const std::optional<std::string_view>& source_id) {
  if (doc.source == nullptr && !source_id) return;
  if (doc.source != nullptr && source_id && doc.source->first == *source_id) return;
  if (doc.source != nullptr) {
    if (--doc.source->second <= 0) source_counts_.erase(source_counts_.find(doc.source->first));
    doc.source = nullptr;
  }
  if (!source_id) return;
  auto it = source_counts_.find(*source_id);
  if (it == source_counts_.end()) it = source_counts_.emplace(std::string(*source_id), 0).first;
  ++it->second;
  doc.source = &*it;
}

void Bm25Index::ReleaseIfEmpty(uint32_t doc) {
  Doc& d = docs_[doc];
  if (d.indexed || d.seq >= 0) return;
  doc_ids_.Erase(d.id);
  d.id.clear();
  d.id.shrink_to_fit();
  d.terms.shrink_to_fit();
  free_docs_.push_back(doc);
}

void Bm25Index::Set(std::string_view chunk_id, std::string_view text, const std::optional<std::string_view>& source_id) {
  std::unique_lock<std::shared_mutex> lock(*mutex_);
  lower_scratch_ = qo::text::Lower(text);
  std::vector<std::string_view>& tokens = token_scratch_;
  tokens = qo::memory::WordViews(lower_scratch_);
  if (tokens.size() > UINT32_MAX) throw std::length_error("a chunk text of more than 4,294,967,295 tokens");
  const uint32_t len = static_cast<uint32_t>(tokens.size());
  uint32_t doc;
  if (const uint32_t* found = doc_ids_.Find(chunk_id)) {
    doc = *found;
  } else {
    if (!free_docs_.empty()) {
      doc = free_docs_.back();
      free_docs_.pop_back();
      docs_[doc] = Doc{};
    } else {
      doc = static_cast<uint32_t>(docs_.size());
      docs_.emplace_back();
    }
    docs_[doc].id.assign(chunk_id);
    doc_ids_.Emplace(chunk_id, doc);
  }
  // A replaced text's entries go first; the new text's then land at the ends of their lists, which
  // for the terms both texts share are the cache lines the removal has just touched.
  if (docs_[doc].indexed) {
    DropPostings(doc);
    total_len_ -= docs_[doc].len;
    --n_docs_;
  }
  uint64_t stamp = next_stamp_++;
  std::vector<TermSlot> slots;
  std::vector<uint32_t> counts;
  for (std::string_view token : tokens) {
    uint32_t term = InternTerm(token);
    if (stamp_[term] == stamp) {
      ++counts[stamp_slot_[term]];
    } else {
      stamp_[term] = stamp;
      stamp_slot_[term] = static_cast<uint32_t>(slots.size());
      slots.push_back(TermSlot{term, 0});
      counts.push_back(1);
    }
  }
  for (uint32_t i = 0; i < slots.size(); ++i) {
    std::vector<Posting>& postings = terms_[slots[i].term].postings;
    slots[i].pos = static_cast<uint32_t>(postings.size());
    postings.push_back(Posting{doc, i, counts[i], len});
  }
  Doc& d = docs_[doc];
  d.terms = std::move(slots);
  d.len = static_cast<int64_t>(tokens.size());
  d.indexed = true;
  total_len_ += d.len;
  ++n_docs_;
  if (d.seq < 0) d.seq = next_seq_++;
  MoveToSource(d, source_id);
}

void Bm25Index::Remove(std::string_view chunk_id, bool forget_ordinal) {
  std::unique_lock<std::shared_mutex> lock(*mutex_);
  const uint32_t* found = doc_ids_.Find(chunk_id);
  if (found == nullptr) return;
  uint32_t doc = *found;
  Doc& d = docs_[doc];
  if (d.indexed) {
    DropPostings(doc);
    total_len_ -= d.len;
    d.len = 0;
    d.indexed = false;
    --n_docs_;
    MoveToSource(d, std::nullopt);
  }
  if (forget_ordinal) d.seq = -1;
  ReleaseIfEmpty(doc);
}

void Bm25Index::RemovePostings(std::string_view chunk_id) {
  std::unique_lock<std::shared_mutex> lock(*mutex_);
  if (const uint32_t* found = doc_ids_.Find(chunk_id)) DropPostings(*found);
}

void Bm25Index::SetSource(std::string_view chunk_id, const std::optional<std::string_view>& source_id) {
  std::unique_lock<std::shared_mutex> lock(*mutex_);
  const uint32_t* found = doc_ids_.Find(chunk_id);
  if (found == nullptr || !docs_[*found].indexed) return;
  MoveToSource(docs_[*found], source_id);
}

int64_t Bm25Index::Df(std::string_view term) const {
  const std::vector<Posting>* postings = Postings(term);
  return postings == nullptr ? 0 : static_cast<int64_t>(postings->size());
}

int64_t Bm25Index::DocLen(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->indexed ? d->len : 0;
}

int64_t Bm25Index::Seq(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->seq >= 0 ? d->seq : 0;
}

bool Bm25Index::HasSeq(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->seq >= 0;
}

const std::vector<Bm25Index::Posting>* Bm25Index::Postings(std::string_view term) const {
  uint32_t id = FindTerm(term);
  return id == TermTable::kNone ? nullptr : &terms_[id].postings;
}

uint32_t Bm25Index::Count(std::string_view term, std::string_view chunk_id) const {
  uint32_t t = FindTerm(term);
  const Doc* d = FindDoc(chunk_id);
  if (t == TermTable::kNone || d == nullptr) return 0;
  for (const TermSlot& slot : d->terms) {
    if (slot.term == t) return terms_[slot.term].postings[slot.pos].count;
  }
  return 0;
}

std::vector<std::string_view> Bm25Index::DocTerms(std::string_view chunk_id) const {
  std::vector<std::string_view> out;
  const Doc* d = FindDoc(chunk_id);
  if (d == nullptr) return out;
  out.reserve(d->terms.size());
  for (const TermSlot& slot : d->terms) out.emplace_back(terms_[slot.term].text);
  return out;
}

std::optional<std::string_view> Bm25Index::SourceOf(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  if (d == nullptr || d->source == nullptr) return std::nullopt;
  return std::string_view(d->source->first);
}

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

// Per-thread scratch of Search: a score and a stamp per chunk slot, so a search touches only the
// slots of its candidates and never clears the arrays.
struct SearchScratch {
  struct Partial {
    uint64_t seen;  // == stamp: the slot has a score in this search
    double score;
  };
  StampArray<Partial> partial;   // per chunk slot; one cache line holds both halves of an update
  StampArray<uint64_t> member;   // per chunk slot, == stamp: the slot is in this search's subset
  std::vector<uint32_t> touched;
  uint64_t stamp = 0;

  void Fit(size_t slots) {
    partial.Fit(slots);
    member.Fit(slots);
    ++stamp;
    touched.clear();
  }
};

SearchScratch& Scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

}  // namespace

std::vector<Bm25Hit> Bm25Index::Search(const std::vector<std::string>& query_terms,
                                       const std::vector<std::string>* subset, size_t limit, double k1,
                                       double b) const {
  std::vector<Bm25Hit> out;
  if (query_terms.empty()) return out;
  SearchScratch& s = Scratch();
  s.Fit(docs_.size());
  const uint64_t stamp = s.stamp;

  double n_docs = 0.0;
  double avgdl = 0.0;
  if (subset == nullptr) {
    if (n_docs_ == 0) return out;
    n_docs = static_cast<double>(n_docs_);
    avgdl = Avgdl();
  } else {
    // Distinct ids, whether indexed or not, make the corpus; lengths count only for indexed ones.
    StringMap<char> extra;  // ids the index has no slot for, counted once
    int64_t count = 0;
    int64_t total = 0;
    for (const std::string& id : *subset) {
      const uint32_t* found = doc_ids_.Find(id);
      if (found == nullptr) {
        if (extra.emplace(id, 0).second) ++count;
        continue;
      }
      uint32_t doc = *found;
      if (s.member[doc] == stamp) continue;
      s.member[doc] = stamp;
      ++count;
      if (docs_[doc].indexed) total += docs_[doc].len;
    }
    if (count == 0) return out;
    n_docs = static_cast<double>(count);
    avgdl = static_cast<double>(total) / n_docs;
  }

  // The distinct terms with their posting lists and document frequencies, then the query order as
  // indexes into them (repeats included).
  struct QueryTerm {
    const std::vector<Posting>* postings;
    double idf;
  };
  std::vector<QueryTerm> distinct;
  std::vector<std::pair<uint32_t, uint32_t>> query_ids;  // (term id, index in `distinct`) of indexed terms
  std::vector<int> order;
  order.reserve(query_terms.size());
  StringMap<int> slot_of;
  for (const std::string& term : query_terms) {
    auto [it, fresh] = slot_of.emplace(term, static_cast<int>(distinct.size()));
    if (fresh) {
      const std::vector<Posting>* postings = Postings(term);
      double df = 0.0;
      if (postings != nullptr) {
        if (subset == nullptr) {
          df = static_cast<double>(postings->size());
        } else {
          int64_t n = 0;
          for (const Posting& p : *postings) n += s.member[p.doc] == stamp ? 1 : 0;
          df = static_cast<double>(n);
        }
      }
      double idf = std::log(((n_docs - df) + 0.5) / (df + 0.5) + 1.0);
      if (postings != nullptr) query_ids.emplace_back(FindTerm(term), static_cast<uint32_t>(distinct.size()));
      distinct.push_back(QueryTerm{postings, idf});
    }
    order.push_back(it->second);
  }

  // Term at a time, the terms of highest possible contribution first (a term adds at most
  // idf * (k1 + 1) per occurrence in the query). Once the contributions still to come cannot lift an
  // unseen chunk to the k-th best partial sum, the remaining (common) terms' postings are not walked:
  // only the chunks whose partial sum plus those contributions can still reach the k-th best are
  // kept. Those are taken from the highest such bound down, and each one's score is computed afresh
  // over the query terms in query order, as a per-chunk loop would add them (so the scores are the
  // same to the last bit), until no bound left reaches the k-th best score found.
  const double k1_plus_1 = k1 + 1.0;
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  const size_t nd = distinct.size();
  std::vector<double> multiplicity(nd, 0.0);
  for (int index : order) multiplicity[static_cast<size_t>(index)] += 1.0;
  std::vector<double> bound(nd);
  std::vector<size_t> by_bound(nd);
  for (size_t t = 0; t < nd; ++t) {
    bound[t] = distinct[t].postings == nullptr ? 0.0 : distinct[t].idf * k1_plus_1 * multiplicity[t];
    by_bound[t] = t;
  }
  std::stable_sort(by_bound.begin(), by_bound.end(), [&](size_t x, size_t y) { return bound[x] > bound[y]; });
  double remaining = 0.0;
  for (double v : bound) remaining += v;
  auto term_score = [&](size_t t, uint32_t len, uint32_t count) {
    double tf = static_cast<double>(count);
    double dl = static_cast<double>(len);
    double norm = (1.0 - b) + (b * dl) / avgdl;
    return ((distinct[t].idf * tf) * k1_plus_1) / (tf + k1 * norm);
  };
  // The k-th largest partial sum among the touched chunks (-inf while fewer than k are touched).
  std::vector<double> scratch_scores;
  auto kth_partial = [&]() {
    if (limit == 0 || s.touched.size() < limit) return kNegInf;
    scratch_scores.clear();
    for (uint32_t doc : s.touched) scratch_scores.push_back(s.partial[doc].score);
    std::nth_element(scratch_scores.begin(), scratch_scores.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                     scratch_scores.end(), std::greater<double>());
    return scratch_scores[limit - 1];
  };
  // Slack for the rounding of partial sums taken in another order than the final ones.
  auto loose = [](double v) { return v * (1.0 + 1e-12) + 1e-300; };
  // The postings of the terms not yet walked, and what rescoring the chunks that would survive a
  // stop here costs (their term lists are scanned): stopping pays only when that is the cheaper of
  // the two. Without this check a stop after a few terms can leave tens of thousands of candidates,
  // each rescored over its whole term list, at many times the cost of walking the rest.
  double threshold = kNegInf;
  double best_partial = kNegInf;
  size_t unwalked_postings = 0;
  for (const QueryTerm& q : distinct) unwalked_postings += q.postings == nullptr ? 0 : q.postings->size();
  auto rescoring_is_cheaper = [&]() {
    const double cut = threshold * (1.0 - 1e-12) - loose(remaining);
    size_t cost = 0;
    for (uint32_t doc : s.touched) {
      if (s.partial[doc].score < cut) continue;
      cost += docs_[doc].terms.size() + 1;
      if (cost > unwalked_postings) return false;
    }
    return true;
  };
  for (size_t t : by_bound) {
    if (distinct[t].postings == nullptr) continue;
    if (loose(remaining) < threshold && rescoring_is_cheaper()) break;
    unwalked_postings -= distinct[t].postings->size();
    for (const Posting& p : *distinct[t].postings) {
      if (subset != nullptr && s.member[p.doc] != stamp) continue;
      double add = term_score(t, p.len, p.count) * multiplicity[t];
      SearchScratch::Partial& partial = s.partial[p.doc];
      if (partial.seen != stamp) {
        partial.seen = stamp;
        partial.score = 0.0;
        s.touched.push_back(p.doc);
      }
      partial.score += add;
      if (partial.score > best_partial) best_partial = partial.score;
    }
    remaining -= bound[t];
    if (remaining < 0.0) remaining = 0.0;
    // The k-th best partial sum is at most the best one: while that cannot pass what the terms
    // still to walk may add, no stop is possible and the selection is skipped.
    if (remaining == 0.0 || loose(remaining) < best_partial) threshold = kth_partial();
  }
  if (limit == 0) return out;

  struct Ranked {
    double score;
    int64_t seq;
    uint32_t doc;
  };
  auto better = [](const Ranked& x, const Ranked& y) {
    if (x.score != y.score) return x.score > y.score;
    return x.seq < y.seq;
  };
  // The touched chunks that may still reach the k-th best, each with a bound of its final score
  // (its partial sum plus the most the unwalked terms can add), rescored from the highest bound down
  // until no bound reaches the k-th best exact score so far.
  struct Candidate {
    double bound;
    uint32_t doc;
  };
  std::vector<Candidate> candidates;
  const double cut = threshold == kNegInf ? kNegInf : threshold * (1.0 - 1e-12) - loose(remaining);
  for (uint32_t doc : s.touched) {
    const double partial = s.partial[doc].score;
    if (partial < cut) continue;
    candidates.push_back(Candidate{partial + remaining, doc});
  }
  // A heap of the candidates, the highest bound at the front, taken apart only as far as needed.
  auto lower_bound_first = [](const Candidate& x, const Candidate& y) { return x.bound < y.bound; };
  std::make_heap(candidates.begin(), candidates.end(), lower_bound_first);
  std::vector<Ranked> ranked;  // the best `limit` so far, the worst at the front (a heap)
  auto worst_first = [&](const Ranked& x, const Ranked& y) { return better(x, y); };
  std::vector<uint32_t> counts(nd);
  // The distinct query terms by term id, in a small open-addressed table of the query's own size: a
  // table over the whole vocabulary would be touched at random by the rescoring (every term of each
  // rescored chunk is looked up), faulting in pages of a multi-megabyte array on the loop thread.
  size_t table_size = 4;
  while (table_size < 2 * query_ids.size()) table_size *= 2;
  const size_t table_mask = table_size - 1;
  constexpr uint32_t kNoTerm = UINT32_MAX;
  std::vector<std::pair<uint32_t, uint32_t>> query_table(table_size, {kNoTerm, 0});
  auto home_of = [&](uint32_t term) { return (static_cast<size_t>(term) * 0x9E3779B97F4A7C15ull >> 32) & table_mask; };
  for (const auto& [term, index] : query_ids) {
    size_t i = home_of(term);
    while (query_table[i].first != kNoTerm) i = (i + 1) & table_mask;
    query_table[i] = {term, index};
  }
  auto query_index = [&](uint32_t term) -> int {
    for (size_t i = home_of(term);; i = (i + 1) & table_mask) {
      if (query_table[i].first == term) return static_cast<int>(query_table[i].second);
      if (query_table[i].first == kNoTerm) return -1;
    }
  };
  for (auto end = candidates.end(); end != candidates.begin(); --end) {
    std::pop_heap(candidates.begin(), end, lower_bound_first);
    const Candidate& c = *(end - 1);
    if (ranked.size() >= limit && loose(c.bound) < ranked.front().score * (1.0 - 1e-12)) break;
    const uint32_t doc = c.doc;
    // The chunk's count of every distinct query term, then its score in query order.
    std::fill(counts.begin(), counts.end(), 0u);
    for (const TermSlot& slot : docs_[doc].terms) {
      const int index = query_index(slot.term);
      if (index >= 0) counts[static_cast<size_t>(index)] = terms_[slot.term].postings[slot.pos].count;
    }
    double score = 0.0;
    for (int index : order) {
      size_t t = static_cast<size_t>(index);
      if (counts[t] != 0) score += term_score(t, static_cast<uint32_t>(docs_[doc].len), counts[t]);
    }
    if (!(score > 0.0)) continue;
    Ranked r{score, docs_[doc].seq < 0 ? 0 : docs_[doc].seq, doc};
    if (ranked.size() < limit) {
      ranked.push_back(r);
      std::push_heap(ranked.begin(), ranked.end(), worst_first);
    } else if (better(r, ranked.front())) {
      std::pop_heap(ranked.begin(), ranked.end(), worst_first);
      ranked.back() = r;
      std::push_heap(ranked.begin(), ranked.end(), worst_first);
    }
  }
  std::sort(ranked.begin(), ranked.end(), better);
  out.reserve(ranked.size());
  for (const Ranked& r : ranked) out.push_back(Bm25Hit{r.score, r.seq, docs_[r.doc].id});
  return out;
}

}  // namespace qo::knowledge
