// The posting lists' upkeep: the noted entries of removed and replaced texts leave their lists at a
// flush, dead entries are cleared a bounded amount at a time, terms left without entries are retired
// and later leave the vocabulary; and the lock that keeps readers on other threads apart from all
// of it.
#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "lib/base/check.hpp"
#include "lib/knowledge/bm25.hpp"
#include "lib/knowledge/bm25_tables.hpp"

namespace qo::knowledge {

namespace {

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
// Terms left without entries that keep their records (the oldest beyond these leave the vocabulary),
// and the storage of a list such a term keeps (entries) for its return.
constexpr size_t kRetiredTerms = 4096;
constexpr size_t kKeptEntries = 4;
// The noted entries (of chunks removed or replaced) that make a change take them out of their lists.
constexpr size_t kFlushEntries = 256;
// The most changes whose budget of clearing one flush spends.
constexpr size_t kFlushChanges = 8;
}  // namespace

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

}  // namespace qo::knowledge
