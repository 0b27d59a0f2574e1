// The hash mixes of the library's own tables, and SmallTable, the one open-addressed table they
// index: a power-of-two array of slots the caller defines, probed linearly from a home taken from
// the top bits of a 64-bit hash (Fibonacci hashing: the top bits of a product by 2^64 / phi depend
// on every bit of the key, the low ones only on the low bits).
//
// A slot holds what its table needs (a key and a value, a tag and an id into the caller's records,
// an object and its index) and says whether it is empty; a default-made slot is empty. Lookups give
// back the slot where a probe ends: the entry the caller's match accepts, or the empty slot where
// the key belongs, which Fill then takes with no second probe. There is no deletion: a table is
// built for one task (a text, a query, a call) and dropped, or lives as long as its entries.
//
//   struct Slot {
//     uint32_t key = UINT32_MAX;
//     uint32_t value = 0;
//     bool Empty() const { return key == UINT32_MAX; }
//   };
//   qo::SmallTable<Slot> table;
//   table.Reset(n);                                      // empty, sized for n entries
//   Slot& s = table.Find(qo::HashMix(k), [&](const Slot& e) { return e.key == k; });
//   if (s.Empty()) table.Place(s, Slot{k, v});           // a table sized beforehand
//
// Concurrency: plain values; any thread, one at a time per table.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace qo {

// 2^64 / phi rounded to odd: the multiplier of Fibonacci hashing and the constant of HashCombine.
inline constexpr uint64_t kGoldenRatio64 = 0x9E3779B97F4A7C15ull;

// A 64-bit key mixed for SmallTable, whose homes read the product's top bits.
constexpr uint64_t HashMix(uint64_t key) noexcept { return key * kGoldenRatio64; }

// An object's address mixed for SmallTable: the low four bits, zero for any allocation, dropped.
inline uint64_t HashAddress(const void* address) noexcept {
  return HashMix(static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(address)) >> 4);
}

// Folds `value` into the running hash `seed` (the combine of Boost's hash_combine, widened to 64
// bits), for hashes of several parts.
constexpr uint64_t HashCombine(uint64_t seed, uint64_t value) noexcept {
  return seed ^ (value + kGoldenRatio64 + (seed << 6) + (seed >> 2));
}

// A text's bytes, eight at a time, then a final mix: every bit of the result depends on every byte.
inline uint64_t HashText(std::string_view text) noexcept {
  uint64_t h = kGoldenRatio64 ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (i < text.size()) {
    // The last one to seven bytes as one little-endian word, zero above them, read without a call
    // to memcpy (a short text is all tail): two four-byte reads that overlap, or three bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
    const size_t left = text.size() - i;
    uint64_t word = 0;
    if constexpr (std::endian::native != std::endian::little) {
      std::memcpy(&word, p, left);
    } else if (left >= 4) {
      uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + left - 4, 4);
      word = low | static_cast<uint64_t>(high) << (8 * (left - 4));
    } else {
      word = p[0] | static_cast<uint64_t>(p[left / 2]) << (8 * (left / 2)) | static_cast<uint64_t>(p[left - 1]) << (8 * (left - 1));
    }
    h = (h ^ word) * 0x94D049BB133111EBull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

template <class Slot>
class SmallTable {
 public:
  // A table without slots, which holds nothing until a Reset: no storage for a table a task may
  // not need.
  SmallTable() = default;
  // A table of `slots` empty slots (a power of two, at least 2).
  explicit SmallTable(size_t slots) { Assign(slots); }

  // Empties the table and sizes it for `entries` at most half full, at least `min_slots` slots (a
  // power of two, at least 2). Keeps the storage when the size is unchanged.
  void Reset(size_t entries, size_t min_slots = 16) {
    size_t slots = min_slots;
    while (slots < 2 * entries) slots *= 2;
    Assign(slots);
  }

  // Gives the storage back (for a table grown for an exceptional task): no slots until a Reset.
  void Release() {
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
    shift_ = 64;
    used_ = 0;
  }

  size_t size() const { return used_; }
  size_t capacity() const { return slots_.size(); }

  // The calls below need slots: a table made with a size, or Reset since.

  // Where the probe of `hash` starts, and the slot after `at` on a probe.
  size_t Home(uint64_t hash) const { return static_cast<size_t>(hash >> shift_); }
  size_t Next(size_t at) const { return (at + 1) & mask_; }
  Slot& at(size_t i) { return slots_[i]; }
  const Slot& at(size_t i) const { return slots_[i]; }

  // The slot of the first entry from the home of `hash` on that `match(slot)` accepts, or the empty
  // slot that ends the probe.
  template <class Match>
  Slot& Find(uint64_t hash, Match&& match) {
    for (size_t i = Home(hash);; i = Next(i)) {
      Slot& slot = slots_[i];
      if (slot.Empty() || match(static_cast<const Slot&>(slot))) return slot;
    }
  }
  template <class Match>
  const Slot& Find(uint64_t hash, Match&& match) const {
    for (size_t i = Home(hash);; i = Next(i)) {
      const Slot& slot = slots_[i];
      if (slot.Empty() || match(slot)) return slot;
    }
  }

  // Puts `entry` into `slot`, the empty slot a Find of its key gave, with no change to the table
  // since. For a table Reset for its entries: nothing grows.
  void Place(Slot& slot, const Slot& entry) {
    slot = entry;
    ++used_;
  }
  // Puts `entry` into the first empty slot from the home of `hash`: for a key known to be absent.
  void Add(uint64_t hash, const Slot& entry) {
    size_t i = Home(hash);
    while (!slots_[i].Empty()) i = Next(i);
    Place(slots_[i], entry);
  }

  // Place, then past half full the table doubles, each entry placed again by `hash_of(entry)`.
  // References to slots do not survive it.
  template <class HashOf>
  void Fill(Slot& slot, const Slot& entry, HashOf&& hash_of) {
    Place(slot, entry);
    if (used_ * 2 > slots_.size()) Rehash(slots_.size() * 2, hash_of);
  }

  // Makes room for `entries` at most half full, at least `min_slots` slots, keeping the entries.
  template <class HashOf>
  void Reserve(size_t entries, HashOf&& hash_of, size_t min_slots = 16) {
    size_t slots = min_slots;
    while (slots < 2 * entries + 2) slots *= 2;
    if (slots > slots_.size()) Rehash(slots, hash_of);
  }

  // Asks for the cache line where the probe of `hash` starts.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[Home(hash)]); }

 private:
  void Assign(size_t slots) {
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    used_ = 0;
  }

  template <class HashOf>
  void Rehash(size_t slots, HashOf& hash_of) {
    std::vector<Slot> old = std::move(slots_);
    Assign(slots);
    for (const Slot& slot : old) {
      if (!slot.Empty()) Add(hash_of(slot), slot);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t used_ = 0;
};

}  // namespace qo
