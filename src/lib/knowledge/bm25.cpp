#include "lib/knowledge/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>

#include "lib/base/check.hpp"
#include "lib/memory/text.hpp"
#include "lib/text/unicode.hpp"
#include "lib/text/words.hpp"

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
// A table slot keeps the low half of its key's hash: the bits that place it (so the table moves and
// deletes entries without reading any record) and, above those, a tag that rules out most
// mismatches before the key is compared.
uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash); }

// Per change, the dead entries cleared at most, in units of one entry scanned (moving an entry into
// a hole costs kMoveCost of them): a few tens of microseconds, so that a term of many thousands of
// dead entries is cleared over many changes instead of holding its caller. The clearing is done at
// flushes, with the budget of the changes since the last one (at most kFlushChanges of them).
constexpr size_t kCompactBudget = 4096;
constexpr size_t kMoveCost = 16;
// A list is queued for clearing once this many of its entries, and a quarter of them, are dead:
// fewer cost a search a scan of a few cache lines, where each move costs two misses (the moved
// chunk's record and term list).
constexpr uint32_t kMinDead = 32;
// Set's scratch tables larger than this (entries) are dropped after the text that needed them.
constexpr size_t kKeptScratch = size_t{1} << 16;
// Terms left without entries that keep their records (the oldest beyond these leave the vocabulary),
// and the storage of a list such a term keeps (entries) for its return.
constexpr size_t kRetiredTerms = 4096;
constexpr size_t kKeptEntries = 4;
// The noted entries (of chunks removed or replaced) that make a change take them out of their lists.
constexpr size_t kFlushEntries = 256;
// The most changes whose budget of clearing one flush spends.
constexpr size_t kFlushChanges = 8;

}  // namespace

template <class Record, std::string Record::*kKey>
typename Bm25Index::SlotTable<Record, kKey>::Probe Bm25Index::SlotTable<Record, kKey>::Look(
    const Segmented<Record>& records, std::string_view text, uint64_t hash) const {
  const std::vector<Slot>& slots = parts_[PartOf(hash)].slots;
  if (slots.empty()) return Probe{kNone, 0};
  size_t mask = slots.size() - 1;
  uint32_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.id == kNone) return Probe{kNone, i};
    if (slot.tag == tag && records[slot.id].*kKey == text) return Probe{slot.id, i};
  }
}

template <class Record, std::string Record::*kKey>
void Bm25Index::SlotTable<Record, kKey>::Grow(Part& part) {
  std::vector<Slot> old = std::move(part.slots);
  part.slots.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  size_t mask = part.slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kNone) continue;
    size_t i = slot.tag & mask;
    while (part.slots[i].id != kNone) i = (i + 1) & mask;
    part.slots[i] = slot;
  }
}

template <class Record, std::string Record::*kKey>
void Bm25Index::SlotTable<Record, kKey>::Insert(uint32_t id, uint64_t hash, const Probe* probe) {
  Part& part = parts_[PartOf(hash)];
  if ((part.size + 1) * 4 > part.slots.size() * 3) {
    Grow(part);
    probe = nullptr;  // the slots moved
  }
  size_t mask = part.slots.size() - 1;
  size_t i = probe != nullptr ? probe->at : hash & mask;
  while (part.slots[i].id != kNone) i = (i + 1) & mask;
  part.slots[i] = Slot{id, TagOf(hash)};
  ++part.size;
}

template <class Record, std::string Record::*kKey>
void Bm25Index::SlotTable<Record, kKey>::Erase(uint32_t id, uint64_t hash, const Probe* probe) {
  Part& part = parts_[PartOf(hash)];
  std::vector<Slot>& slots = part.slots;
  size_t mask = slots.size() - 1;
  size_t i = probe != nullptr ? probe->at : hash & mask;
  while (slots[i].id != id) i = (i + 1) & mask;
  // Backward shift: move later entries of the probe run into the hole when their home allows it.
  for (size_t j = (i + 1) & mask; slots[j].id != kNone; j = (j + 1) & mask) {
    size_t home = slots[j].tag & mask;
    bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!between) {
      slots[i] = slots[j];
      i = j;
    }
  }
  slots[i] = Slot{};
  --part.size;
}

template <class Record, std::string Record::*kKey>
void Bm25Index::SlotTable<Record, kKey>::Prefetch(uint64_t hash) const {
  const std::vector<Slot>& slots = parts_[PartOf(hash)].slots;
  if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
}

template <class Record, std::string Record::*kKey>
uint32_t Bm25Index::SlotTable<Record, kKey>::FirstCandidate(uint64_t hash) const {
  const std::vector<Slot>& slots = parts_[PartOf(hash)].slots;
  if (slots.empty()) return kNone;
  size_t mask = slots.size() - 1;
  uint32_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots[i].id == kNone || slots[i].tag == tag) return slots[i].id;
  }
}

inline uint32_t Bm25Index::FindTerm(std::string_view term) const { return term_ids_.Find(terms_, term, HashText(term)); }

inline const Bm25Index::Doc* Bm25Index::FindDoc(std::string_view chunk_id) const {
  uint32_t doc = doc_ids_.Find(docs_, chunk_id, HashText(chunk_id));
  return doc == decltype(doc_ids_)::kNone ? nullptr : &docs_[doc];
}

inline uint32_t Bm25Index::InternTerm(std::string_view term, uint64_t hash) {
  uint32_t found = term_ids_.Find(terms_, term, hash);
  if (found != decltype(term_ids_)::kNone) return found;
  uint32_t id;
  if (!free_terms_.empty()) {
    id = free_terms_.back();
    free_terms_.pop_back();
    Term& t = terms_[id];
    t.text.assign(term);
    t.dead = 0;
  } else {
    id = static_cast<uint32_t>(terms_.size());
    terms_.push_back(Term{std::string(term), 0, {}});
    blocks_.emplace_back();
  }
  term_ids_.Insert(id, hash);
  return id;
}

// The distinct tokens of a text in order of first occurrence with their hashes and counts, into
// distinct_scratch_ and count_scratch_ (a repeated token is found in a table of the text's own
// size, which stays in cache). The vocabulary slot of each is asked for as it is found, to arrive
// while the rest of the text is counted.
inline void Bm25Index::CountTokens(const std::vector<std::string_view>& tokens) {
  std::vector<std::pair<std::string_view, uint64_t>>& distinct = distinct_scratch_;
  std::vector<uint32_t>& counts = count_scratch_;
  distinct.clear();
  counts.clear();
  token_table_.Reset(tokens.size());
  for (std::string_view token : tokens) {
    const uint64_t hash = HashText(token);
    TokenIndex& slot = token_table_.Find(hash, [&](const TokenIndex& s) {
      return distinct[s.at].second == hash && distinct[s.at].first == token;
    });
    if (!slot.Empty()) {
      ++counts[slot.at];
      continue;
    }
    term_ids_.Prefetch(hash);
    token_table_.Place(slot, TokenIndex{static_cast<uint32_t>(distinct.size())});
    distinct.emplace_back(token, hash);
    counts.push_back(1);
  }
}

// The vocabulary's term of each distinct token (a new one made), into slot_scratch_ (term,
// unplaced). `found()` is called once the lookups are under way (the chunk's record, asked for
// before, has arrived by then) and gives the chunk's earlier term list, or null, which is asked for
// in turn, to arrive during the lookups.
template <class Found>
inline void Bm25Index::LookUpTerms(Found&& found) {
  const std::vector<std::pair<std::string_view, uint64_t>>& distinct = distinct_scratch_;
  // The vocabulary lookups of a text's distinct tokens are each a few misses (the table's slot, then
  // the term's record): in two stages ahead of the lookup, the slot is asked for, then the record it
  // names, so the misses of several tokens overlap.
  constexpr size_t kAhead = 8;
  const size_t n = distinct.size();
  slot_scratch_.clear();
  slot_scratch_.reserve(n);
  for (size_t i = 0; i < n + 2 * kAhead; ++i) {
    if (i == kAhead) {
      const std::vector<TermSlot>* replaced = found();
      if (replaced != nullptr) {
        for (size_t j = 0; j < replaced->size(); j += 8) __builtin_prefetch(replaced->data() + j);
      }
    }
    if (i < n) term_ids_.Prefetch(distinct[i].second);
    if (i >= kAhead && i - kAhead < n) {
      const uint32_t candidate = term_ids_.FirstCandidate(distinct[i - kAhead].second);
      if (candidate != decltype(term_ids_)::kNone) __builtin_prefetch(&terms_[candidate]);
    }
    if (i >= 2 * kAhead && i - 2 * kAhead < n) {
      const auto& [text, hash] = distinct[i - 2 * kAhead];
      slot_scratch_.push_back(TermSlot{InternTerm(text, hash), kUnplaced});
    }
  }
}

// The index of `term` in slot_scratch_ (through term_table_), or -1.
inline int Bm25Index::LocalIndexOfTerm(uint32_t term) const {
  const TermIndex& slot = term_table_.Find(qo::HashMix(term), [term](const TermIndex& s) { return s.term == term; });
  return slot.Empty() ? -1 : static_cast<int>(slot.index);
}

// A block's bound is written when its last entry arrives, from the entries themselves.
inline void Bm25Index::AppendPosting(uint32_t term, const Posting& posting) {
  std::vector<Posting>& postings = terms_[term].postings;
  postings.push_back(posting);
  if (postings.size() % kBlockSize != 0) return;
  BlockBound block;
  for (size_t i = postings.size() - kBlockSize; i < postings.size(); ++i) {
    if (postings[i].Live()) block.Cover(postings[i], doc_lens_[postings[i].doc]);
  }
  blocks_[term].bounds.push_back(block);
}

// Drops the list's last entry; a full block that loses it becomes the partial one.
inline void Bm25Index::PopPosting(uint32_t term) {
  std::vector<Posting>& postings = terms_[term].postings;
  if (postings.size() % kBlockSize == 0) blocks_[term].bounds.pop_back();
  postings.pop_back();
}

inline void Bm25Index::TrimDeadTail(uint32_t term) {
  Term& t = terms_[term];
  while (!t.postings.empty() && !t.postings.back().Live()) {
    PopPosting(term);
    --t.dead;
    --dead_postings_;
  }
}

// A term left without live entries keeps its record and its place in the vocabulary, empty, and is
// queued to leave it later: a text that brings the term back finds it as it left it.
inline void Bm25Index::RetireTerm(uint32_t term) {
  Term& t = terms_[term];
  dead_postings_ -= t.dead;
  t.dead = 0;
  t.postings.clear();
  TermBlocks& blocks = blocks_[term];
  blocks.bounds.clear();
  if (t.postings.capacity() > kKeptEntries) std::vector<Posting>().swap(t.postings);
  if (blocks.bounds.capacity() > kKeptEntries) std::vector<BlockBound>().swap(blocks.bounds);
  if (blocks.retired) return;  // its earlier entry is still queued
  blocks.retired = true;
  retired_terms_.push_back(term);
  ++retired_now_;
}

// Beyond the last kRetiredTerms, the oldest empty terms leave the vocabulary: per change at most as
// many as it emptied, and a few more, so one change that empties thousands of terms does not pay for
// all of them at once, and the queue still shrinks back. A compaction queue entry of a term that
// leaves stays, and finds nothing to clear (or the entries of the term that takes the id next).
void Bm25Index::ReleaseRetired(size_t keep) {
  size_t budget = keep == 0 ? std::numeric_limits<size_t>::max() : retired_now_ + 8;
  retired_now_ = 0;
  while (retired_terms_.size() - retired_head_ > keep && budget > 0) {
    const uint32_t term = retired_terms_[retired_head_++];
    --budget;
    blocks_[term].retired = false;
    if (terms_[term].postings.empty()) ReleaseTerm(term);
  }
  if (retired_head_ == retired_terms_.size()) {
    retired_terms_.clear();
    retired_head_ = 0;
  } else if (retired_head_ >= 1024 && retired_head_ * 2 >= retired_terms_.size()) {
    retired_terms_.erase(retired_terms_.begin(), retired_terms_.begin() + static_cast<std::ptrdiff_t>(retired_head_));
    retired_head_ = 0;
  }
}

// An empty term leaves the vocabulary; its id is free for the next new term.
void Bm25Index::ReleaseTerm(uint32_t term) {
  Term& t = terms_[term];
  term_ids_.Erase(term, HashText(t.text));
  t.text.clear();
  t.text.shrink_to_fit();
  std::vector<Posting>().swap(t.postings);
  std::vector<BlockBound>().swap(blocks_[term].bounds);
  free_terms_.push_back(term);
}

// Raises the bound of the block holding entry `pos` to cover `posting` (nothing to keep for the
// partial last block).
inline void Bm25Index::CoverInBlock(uint32_t term, uint32_t pos, const Posting& posting, uint32_t len) {
  std::vector<BlockBound>& blocks = blocks_[term].bounds;
  if (pos / kBlockSize < blocks.size()) blocks[pos / kBlockSize].Cover(posting, len);
}

// The chunk's entries are noted to leave their lists at the next flush (NoteLeaving).
inline void Bm25Index::DropPostings(uint32_t doc) {
  Doc& d = docs_[doc];
  for (const TermSlot& slot : d.terms) NoteLeaving(slot);
  d.terms.clear();
}

// Notes an entry to leave its list at the next flush. Its term's record is asked for now, into a
// cache level that keeps it until then: the miss is served while the caller goes on.
inline void Bm25Index::NoteLeaving(const TermSlot& slot) {
  __builtin_prefetch(&terms_[slot.term], 0, 2);
  leaving_.push_back(slot);
}

// A replaced text's entry of a term the new text also holds (slot_scratch_, through term_table_)
// is rewritten where it stands, with the new count and length `len`; the other entries of `old`
// are noted to leave their lists at the next flush. Each rewrite reads two records that are cold for
// a chunk not touched lately (the term, then its entry): asked for a batch at a time, so that the
// misses overlap.
inline void Bm25Index::RewriteOrLeave(uint32_t doc, const std::vector<TermSlot>& old, uint32_t len) {
  constexpr size_t kBatch = 16;
  std::array<std::pair<uint32_t, uint32_t>, kBatch> kept;  // (index in old, index in the new text)
  for (size_t begin = 0; begin < old.size();) {
    size_t planned = 0;
    for (; begin < old.size() && planned < kBatch; ++begin) {
      const int found = LocalIndexOfTerm(old[begin].term);
      if (found < 0) {
        NoteLeaving(old[begin]);
        continue;
      }
      kept[planned++] = {static_cast<uint32_t>(begin), static_cast<uint32_t>(found)};
      __builtin_prefetch(&terms_[old[begin].term]);
    }
    for (size_t i = 0; i < planned; ++i) {
      const TermSlot& slot = old[kept[i].first];
      __builtin_prefetch(terms_[slot.term].postings.data() + slot.pos, 1);
    }
    for (size_t i = 0; i < planned; ++i) {
      const TermSlot& slot = old[kept[i].first];
      const uint32_t k = kept[i].second;
      const Posting posting{doc, count_scratch_[k]};
      terms_[slot.term].postings[slot.pos] = posting;
      CoverInBlock(slot.term, slot.pos, posting, len);
      slot_scratch_[k].pos = slot.pos;
    }
  }
}

// The noted entries leave their lists, then dead entries are cleared with the budget of the changes
// since the last flush (clearing moves entries, and so must not meet an entry noted to leave: its
// chunk's term list no longer names it). The entries of many chunks are taken at a time, each two
// records that are cold (the term, then its entry), asked for a few entries ahead in two stages, so
// that the misses of different chunks overlap.
void Bm25Index::Flush() {
  constexpr size_t kAhead = 32;
  const std::vector<TermSlot>& leaving = leaving_;
  const size_t n = leaving.size();
  for (size_t i = 0; i < n + 2 * kAhead; ++i) {
    if (i < n) __builtin_prefetch(&terms_[leaving[i].term]);
    if (i >= kAhead && i - kAhead < n) {
      const TermSlot& slot = leaving[i - kAhead];
      __builtin_prefetch(terms_[slot.term].postings.data() + slot.pos, 1);
    }
    if (i >= 2 * kAhead && i - 2 * kAhead < n) DropEntry(leaving[i - 2 * kAhead]);
  }
  leaving_.clear();
  if (leaving_.capacity() > kKeptScratch) std::vector<TermSlot>().swap(leaving_);
  sync_->leaving.store(0, std::memory_order_release);
  // The budget of at most kFlushChanges changes: many changes of a few entries each do not add up
  // to one long hold. Each flush still clears more than its noted entries can leave dead.
  CompactSome(kCompactBudget * std::min(changes_unflushed_, kFlushChanges));
  changes_unflushed_ = 0;
}

// Ends a change: flushes once enough entries are noted (counting the change's share of clearing),
// and lets the oldest empty terms go.
void Bm25Index::EndChange() {
  ++changes_unflushed_;
  if (leaving_.size() >= kFlushEntries || (leaving_.empty() && compact_head_ < compact_queue_.size())) {
    Flush();
  } else {
    sync_->leaving.store(leaving_.size(), std::memory_order_release);
  }
  ReleaseRetired(kRetiredTerms);
}

void Bm25Index::Settle() const {
  if (sync_->leaving.load(std::memory_order_acquire) == 0) return;
  std::unique_lock<std::shared_mutex> lock(sync_->mutex);
  // A reader of the lists on the owner's thread, or one about to take the read lock: the noted
  // entries leave first. Nothing else reads or changes the index while the lock is held.
  const_cast<Bm25Index*>(this)->Flush();
}

std::shared_lock<std::shared_mutex> Bm25Index::ReadLock() const {
  for (;;) {
    std::shared_lock<std::shared_mutex> shared(sync_->mutex);
    if (sync_->leaving.load(std::memory_order_acquire) == 0) return shared;
    shared.unlock();
    Settle();
  }
}

// Takes one chunk's entry out of a term's posting list: the last entry is dropped, any other is
// marked dead where it stands (no other chunk's records are touched; the block's bound stays an
// upper bound). A term left without live entries is retired; a list that is a quarter dead is
// queued for clearing.
inline void Bm25Index::DropEntry(const TermSlot& slot) {
  Term& term = terms_[slot.term];
  if (slot.pos + 1 == term.postings.size()) {
    PopPosting(slot.term);
    TrimDeadTail(slot.term);
  } else {
    term.postings[slot.pos] = Posting{kDeadDoc, 0};
    ++term.dead;
    ++dead_postings_;
  }
  if (term.postings.size() == term.dead) {
    RetireTerm(slot.term);
    return;
  }
  if (term.dead >= kMinDead && size_t{term.dead} * 4 >= term.postings.size() && !blocks_[slot.term].queued) {
    blocks_[slot.term].queued = true;
    compact_queue_.push_back(slot.term);
  }
}

// Clears dead entries of the queued terms, at most `budget` units of work: the list's last live
// entries move into its first holes from the cursor on (their blocks' bounds rise to cover them,
// their chunks learn the new positions), and dead entries at the end are dropped, until the term has
// none left. Each move writes into a chunk's term list that is cold: the moves are planned a batch
// at a time, the chunks' records and then their term lists asked for, and then made.
void Bm25Index::CompactSome(size_t budget) {
  constexpr size_t kBatch = 16;
  std::array<std::pair<uint32_t, uint32_t>, kBatch> moves;  // (hole, source)
  size_t work = 0;
  while (compact_head_ < compact_queue_.size() && work < budget) {
    const uint32_t t = compact_queue_[compact_head_];
    Term& term = terms_[t];
    TrimDeadTail(t);
    if (term.dead == 0) {
      blocks_[t].queued = false;
      ++compact_head_;
      compact_cursor_ = 0;
      continue;
    }
    std::vector<Posting>& postings = term.postings;
    // The last entry is live and some entry before it is dead. Holes are sought from the cursor on
    // (from the start again when none is left after it); sources from the end back, past dead ones.
    size_t planned = 0;
    size_t source = postings.size() - 1;
    size_t hole = compact_cursor_;
    bool wrapped = false;
    while (planned < kBatch) {
      while (hole < source && postings[hole].Live()) {
        ++hole;
        ++work;
      }
      if (hole >= source) {
        if (planned > 0 || wrapped) break;
        wrapped = true;
        hole = 0;
        continue;
      }
      moves[planned++] = {static_cast<uint32_t>(hole), static_cast<uint32_t>(source)};
      ++hole;
      --source;
      while (source > hole && !postings[source].Live()) --source;
    }
    QO_CHECK(planned > 0);
    for (size_t i = 0; i < planned; ++i) __builtin_prefetch(&docs_[postings[moves[i].second].doc]);
    for (size_t i = 0; i < planned; ++i) {
      const Posting& p = postings[moves[i].second];
      __builtin_prefetch(docs_[p.doc].terms.data(), 1);
    }
    for (size_t i = 0; i < planned; ++i) {
      const auto [to, from] = moves[i];
      const Posting moved = postings[from];
      postings[to] = moved;
      // The moved chunk's slot of this term: its entry stood at `from`.
      std::vector<TermSlot>& slots = docs_[moved.doc].terms;
      size_t k = 0;
      while (k < slots.size() && slots[k].term != t) ++k;
      QO_CHECK(k < slots.size() && slots[k].pos == from);
      slots[k].pos = to;
      work += k / 8;  // the scan, a cache line at a time
      CoverInBlock(t, to, moved, doc_lens_[moved.doc]);
      postings[from] = Posting{kDeadDoc, 0};  // counted as the hole it filled
    }
    work += planned * kMoveCost;
    compact_cursor_ = moves[planned - 1].first + 1;
    TrimDeadTail(t);
  }
  if (compact_head_ == compact_queue_.size()) {
    compact_queue_.clear();
    compact_head_ = 0;
  } else if (compact_head_ >= 1024 && compact_head_ * 2 >= compact_queue_.size()) {
    compact_queue_.erase(compact_queue_.begin(), compact_queue_.begin() + static_cast<std::ptrdiff_t>(compact_head_));
    compact_head_ = 0;
  }
}

void Bm25Index::Compact() {
  std::unique_lock<std::shared_mutex> lock(sync_->mutex);
  Flush();
  for (uint32_t t = 0; t < terms_.size(); ++t) {
    if (terms_[t].dead == 0 || blocks_[t].queued) continue;
    blocks_[t].queued = true;
    compact_queue_.push_back(t);
  }
  CompactSome(std::numeric_limits<size_t>::max());
  ReleaseRetired(0);
}

inline void Bm25Index::MoveToSource(Doc& doc, const std::optional<std::string_view>& source_id) {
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

inline void Bm25Index::ReleaseIfEmpty(uint32_t doc, const SlotTable<Doc, &Doc::id>::Probe& probe) {
  Doc& d = docs_[doc];
  if (d.indexed || d.seq >= 0) return;
  doc_ids_.Erase(doc, HashText(d.id), &probe);
  d.id.clear();
  d.id.shrink_to_fit();
  std::vector<TermSlot>().swap(d.terms);
  free_docs_.push_back(doc);
}

void Bm25Index::Set(std::string_view chunk_id, std::string_view text, const std::optional<std::string_view>& source_id) {
  std::unique_lock<std::shared_mutex> lock(sync_->mutex);
  ++version_;
  // The chunk's table slot, then its record, are cold: asked for before the text is read, they
  // arrive while it is.
  const uint64_t id_hash = HashText(chunk_id);
  doc_ids_.Prefetch(id_hash);
  // Both scratch buffers keep their storage from call to call: no allocation for a text that fits.
  qo::text::LowerInto(text, lower_scratch_);
  std::vector<std::string_view>& tokens = token_scratch_;
  tokens.clear();
  qo::text::ForEachWord(lower_scratch_, [&tokens](std::string_view w) { tokens.push_back(w); });
  if (tokens.size() > UINT32_MAX) throw std::length_error("a chunk text of more than 4,294,967,295 tokens");
  const uint32_t len = static_cast<uint32_t>(tokens.size());
  // The new text's terms, each with its count, in order of first occurrence.
  CountTokens(tokens);
  if (const uint32_t candidate = doc_ids_.FirstCandidate(id_hash); candidate != decltype(doc_ids_)::kNone) {
    const char* record = reinterpret_cast<const char*>(&docs_[candidate]);
    for (size_t at = 0; at < sizeof(Doc); at += 64) __builtin_prefetch(record + at);
    __builtin_prefetch(record + sizeof(Doc) - 1);
  }
  decltype(doc_ids_)::Probe probe{decltype(doc_ids_)::kNone, 0};
  LookUpTerms([&]() -> const std::vector<TermSlot>* {
    probe = doc_ids_.Look(docs_, chunk_id, id_hash);
    return probe.id != decltype(doc_ids_)::kNone && docs_[probe.id].indexed ? &docs_[probe.id].terms : nullptr;
  });
  uint32_t doc = probe.id;
  if (doc == decltype(doc_ids_)::kNone) {
    if (!free_docs_.empty()) {
      doc = free_docs_.back();
      free_docs_.pop_back();
      docs_[doc] = Doc{};
    } else {
      doc = static_cast<uint32_t>(docs_.size());
      docs_.emplace_back();
      doc_lens_.push_back(0);
    }
    docs_[doc].id.assign(chunk_id);
    doc_ids_.Insert(doc, id_hash, &probe);
  }
  std::vector<TermSlot>& slots = slot_scratch_;
  const std::vector<uint32_t>& counts = count_scratch_;
  // A replaced text's entry of a term the new text also holds is rewritten where it stands; the
  // others leave their lists.
  // The new length first: the chunk's entries that stay (rewritten below) and its new ones are read
  // with it; the others leave before any read.
  doc_lens_[doc] = len;
  if (docs_[doc].indexed) {
    term_table_.Reset(slots.size());
    for (uint32_t i = 0; i < slots.size(); ++i) term_table_.Add(qo::HashMix(slots[i].term), TermIndex{slots[i].term, i});
    RewriteOrLeave(doc, docs_[doc].terms, len);
    total_len_ -= docs_[doc].len;
    --n_docs_;
  }
  for (uint32_t i = 0; i < slots.size(); ++i) {
    // The ends of the lists a few entries on are asked for while this one is written.
    if (i + 4 < slots.size() && slots[i + 4].pos == kUnplaced) {
      const std::vector<Posting>& ahead = terms_[slots[i + 4].term].postings;
      __builtin_prefetch(ahead.data() + ahead.size(), 1);
    }
    if (slots[i].pos != kUnplaced) continue;
    slots[i].pos = static_cast<uint32_t>(terms_[slots[i].term].postings.size());
    AppendPosting(slots[i].term, Posting{doc, counts[i]});
  }
  Doc& d = docs_[doc];
  // Copied into the chunk's own list (its storage is reused when large enough), sized to the text.
  d.terms.assign(slots.begin(), slots.end());
  d.len = static_cast<int64_t>(tokens.size());
  d.indexed = true;
  total_len_ += d.len;
  ++n_docs_;
  if (d.seq < 0) d.seq = next_seq_++;
  MoveToSource(d, source_id);
  EndChange();
  // The scratch of an exceptionally long text is not kept for the next one.
  if (token_table_.capacity() > kKeptScratch) {
    token_table_.Release();
    std::vector<std::pair<std::string_view, uint64_t>>().swap(distinct_scratch_);
    std::vector<uint32_t>().swap(count_scratch_);
    std::vector<TermSlot>().swap(slot_scratch_);
    term_table_.Release();
    std::string().swap(lower_scratch_);
  }
}

void Bm25Index::Remove(std::string_view chunk_id, bool forget_ordinal) {
  std::unique_lock<std::shared_mutex> lock(sync_->mutex);
  ++version_;
  const decltype(doc_ids_)::Probe probe = doc_ids_.Look(docs_, chunk_id, HashText(chunk_id));
  const uint32_t doc = probe.id;
  if (doc == decltype(doc_ids_)::kNone) return;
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
  ReleaseIfEmpty(doc, probe);
  EndChange();
}

void Bm25Index::RemovePostings(std::string_view chunk_id) {
  std::unique_lock<std::shared_mutex> lock(sync_->mutex);
  ++version_;
  const uint32_t doc = doc_ids_.Find(docs_, chunk_id, HashText(chunk_id));
  if (doc == decltype(doc_ids_)::kNone) return;
  DropPostings(doc);
  EndChange();
}

void Bm25Index::SetSource(std::string_view chunk_id, const std::optional<std::string_view>& source_id) {
  std::unique_lock<std::shared_mutex> lock(sync_->mutex);
  ++version_;
  const uint32_t doc = doc_ids_.Find(docs_, chunk_id, HashText(chunk_id));
  if (doc == decltype(doc_ids_)::kNone || !docs_[doc].indexed) return;
  MoveToSource(docs_[doc], source_id);
}

int64_t Bm25Index::Df(std::string_view term) const {
  Settle();
  const uint32_t id = FindTerm(term);
  if (id == decltype(term_ids_)::kNone) return 0;
  const Term& t = terms_[id];
  return static_cast<int64_t>(t.postings.size() - t.dead);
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

bool Bm25Index::Indexed(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->indexed;
}

const std::vector<Bm25Index::Posting>* Bm25Index::Postings(std::string_view term) const {
  Settle();
  uint32_t id = FindTerm(term);
  return id == decltype(term_ids_)::kNone || terms_[id].postings.empty() ? nullptr : &terms_[id].postings;
}

uint32_t Bm25Index::Count(std::string_view term, std::string_view chunk_id) const {
  Settle();
  uint32_t t = FindTerm(term);
  const Doc* d = FindDoc(chunk_id);
  if (t == decltype(term_ids_)::kNone || d == nullptr) return 0;
  for (const TermSlot& slot : d->terms) {
    if (slot.term == t) return terms_[slot.term].postings[slot.pos].count;
  }
  return 0;
}

std::vector<std::string_view> Bm25Index::DocTerms(std::string_view chunk_id) const {
  Settle();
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
