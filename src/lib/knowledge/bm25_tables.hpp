// The inner code the keyword index's files share (not for the index's users): the hash of chunk ids
// and terms, the open-addressed tables of chunk ids and terms (SlotTable) and the lookups through
// them, and the raising of a block's bound, which both indexing and the clearing of dead entries do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/knowledge/bm25.hpp"

namespace qo::knowledge {

// The standard library's hash, shared by the vocabulary, the chunk ids and a text's token table.
inline uint64_t HashText(std::string_view s) { return std::hash<std::string_view>{}(s); }
// A table slot keeps the low half of its key's hash: the bits that place it (so the table moves and
// deletes entries without reading any record) and, above those, a tag that rules out most
// mismatches before the key is compared.
inline uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash); }

// Set's scratch tables larger than this (entries) are dropped after the text that needed them.
inline constexpr size_t kKeptScratch = size_t{1} << 16;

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

// Raises the bound of the block holding entry `pos` to cover `posting` (nothing to keep for the
// partial last block).
inline void Bm25Index::CoverInBlock(uint32_t term, uint32_t pos, const Posting& posting, uint32_t len) {
  std::vector<BlockBound>& blocks = blocks_[term].bounds;
  if (pos / kBlockSize < blocks.size()) blocks[pos / kBlockSize].Cover(posting, len);
}

}  // namespace qo::knowledge
