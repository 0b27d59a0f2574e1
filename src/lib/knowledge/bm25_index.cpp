// Indexing: a chunk's text set, replaced or removed, and its source moved. The text's distinct
// tokens are counted and looked up in the vocabulary, the entries of a replaced text's terms that
// stay are rewritten in place, new entries are appended, and the entries that leave are noted for
// the next flush (bm25_postings.cpp).
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/knowledge/bm25.hpp"
#include "lib/knowledge/bm25_tables.hpp"
#include "lib/text/unicode.hpp"
#include "lib/text/words.hpp"

namespace qo::knowledge {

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

}  // namespace qo::knowledge
