// Containers for the knowledge indexes that grow without stopping their owner for a copy of the
// whole table: the indexes are changed on the event loop thread one chunk at a time, and a vector
// that doubles (moving every element into freshly faulted memory) or a hash map that rehashes every
// key stops that thread for tens of milliseconds once the index holds a few hundred thousand
// entries.
//
//   Segmented<T>        a vector in fixed blocks of 4,096 elements: push_back never moves an
//                       element (references stay valid), indexing is two loads.
//   KeyTable            record numbers by a text key the records hold themselves: 8 bytes a slot
//                       (no node, no copy of the key), cut into 64 parts by hash: an insertion
//                       grows at most one of them.
//
// Concurrency: none of their own; the owner's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo::knowledge {

template <class T>
class Segmented {
 public:
  static constexpr std::size_t kBits = 12;
  static constexpr std::size_t kBlock = std::size_t{1} << kBits;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kBits][i & (kBlock - 1)]; }
  T& back() { return (*this)[size_ - 1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if ((size_ & (kBlock - 1)) == 0 && (size_ >> kBits) == blocks_.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    T& made = blocks_[size_ >> kBits].emplace_back(std::forward<Args>(args)...);
    ++size_;
    return made;
  }
  void push_back(T value) { emplace_back(std::move(value)); }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

  template <class F>
  void ForEach(F&& f) {
    for (auto& block : blocks_) {
      for (T& item : block) f(item);
    }
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& block : blocks_) {
      for (const T& item : block) f(item);
    }
  }

 private:
  std::vector<std::vector<T>> blocks_;  // each reserved to kBlock, so its elements never move
  std::size_t size_ = 0;
};

// Record numbers (below kNone) by the text key each record holds itself, read through the
// caller's `key_of(id)` when a lookup meets a slot of the same hash tag: open addressing with linear
// probing and backward-shift deletion. A slot keeps the record number and the low half of the key's
// hash (which places it, so growing and deleting read no record); the top bits of the hash pick one
// of 64 parts, each growing on its own at three quarters full.
class KeyTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  static std::uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

  // The record whose key is `text` (of hash `hash`), or kNone.
  template <class KeyOf>
  std::uint32_t Find(std::string_view text, std::uint64_t hash, KeyOf&& key_of) const {
    const std::vector<Slot>& slots = parts_[PartOf(hash)].slots;
    if (slots.empty()) return kNone;
    const std::size_t mask = slots.size() - 1;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.id == kNone) return kNone;
      if (slot.tag == tag && std::string_view(key_of(slot.id)) == text) return slot.id;
    }
  }
  // REQUIRES: id < kNone, and no record of the key of `hash` is in the table.
  void Insert(std::uint32_t id, std::uint64_t hash) {
    if (id >= kNone) throw std::length_error("a table of more than 4,294,967,294 keys");
    Part& part = parts_[PartOf(hash)];
    if ((part.size + 1) * 4 > part.slots.size() * 3) Grow(part);
    const std::size_t mask = part.slots.size() - 1;
    std::size_t i = static_cast<std::uint32_t>(hash) & mask;
    while (part.slots[i].id != kNone) i = (i + 1) & mask;
    part.slots[i] = Slot{id, static_cast<std::uint32_t>(hash)};
    ++part.size;
    ++size_;
  }
  // Removes record `id`, filed under `hash`; false when it is not there.
  bool Erase(std::uint32_t id, std::uint64_t hash) {
    Part& part = parts_[PartOf(hash)];
    std::vector<Slot>& slots = part.slots;
    if (slots.empty()) return false;
    const std::size_t mask = slots.size() - 1;
    std::size_t i = static_cast<std::uint32_t>(hash) & mask;
    for (; slots[i].id != id; i = (i + 1) & mask) {
      if (slots[i].id == kNone) return false;
    }
    // Backward shift: later entries of the probe run move into the hole when their home allows it.
    for (std::size_t j = (i + 1) & mask; slots[j].id != kNone; j = (j + 1) & mask) {
      const std::size_t home = slots[j].tag & mask;
      const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!between) {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = Slot{};
    --part.size;
    --size_;
    return true;
  }
  void Clear() {
    for (Part& part : parts_) part = Part{};
    size_ = 0;
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint32_t id = kNone;
    std::uint32_t tag = 0;
  };
  struct Part {
    std::vector<Slot> slots;
    std::size_t size = 0;
  };
  static constexpr std::size_t kParts = 64;
  static std::size_t PartOf(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 58); }
  static void Grow(Part& part) {
    std::vector<Slot> old = std::move(part.slots);
    part.slots.assign(old.empty() ? 8 : old.size() * 2, Slot{});
    const std::size_t mask = part.slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id == kNone) continue;
      std::size_t i = slot.tag & mask;
      while (part.slots[i].id != kNone) i = (i + 1) & mask;
      part.slots[i] = slot;
    }
  }

  std::array<Part, kParts> parts_;
  std::size_t size_ = 0;
};

}  // namespace qo::knowledge
