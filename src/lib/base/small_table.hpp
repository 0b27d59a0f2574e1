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
// A table filled past half full grows in steps, as the stepped maps do (stepped_map.hpp): the
// doubled slots are made beside the old ones, each later Fill moves a few entries across, and
// lookups probe both meanwhile, so no insertion moves a whole table. The old slots of a large table
// go back to the system a megabyte at a time as the moves pass them (ReturnPages), so that the free
// at the end of a growth has little left to unmap: one free of tens of megabytes of touched pages
// is a step of milliseconds.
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

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/hash_mix.hpp"
#include "lib/base/pages.hpp"
#include "lib/base/stepped_map.hpp"

namespace qo {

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

// How a table grows past half full: in steps (the default), or all at once, for a kernel whose large
// inputs run on a worker thread without the GIL, where one longer step stalls no other thread and a
// table grown many times in one task spends less in all.
enum class Growth { kInSteps, kAtOnce };

template <class Slot, Growth kGrowth = Growth::kInSteps>
class SmallTable {
 public:
  // What one Fill does at most while the table grows: old slots it moves, and old slots it looks at.
  static constexpr size_t kMovesPerStep = 8;
  static constexpr size_t kVisitsPerStep = 32;

  // A table without slots, which holds nothing until a Reset: no storage for a table a task may
  // not need.
  SmallTable() = default;
  // A table of `slots` empty slots (a power of two, at least 2).
  explicit SmallTable(size_t slots) { Assign(slots); }
  SmallTable(SmallTable&& o) noexcept { Swap(o); }
  SmallTable& operator=(SmallTable&& o) noexcept {
    if (this != &o) {
      SmallTable gone;
      Swap(o);
      gone.Swap(o);
    }
    return *this;
  }
  SmallTable(const SmallTable& o)
      : now_(o.now_), old_(o.old_), mask_(o.mask_), shift_(o.shift_), old_shift_(o.old_shift_), used_(o.used_),
        moved_(o.moved_), returned_(o.returned_), most_moved_(o.most_moved_) {}
  SmallTable& operator=(const SmallTable& o) {
    if (this != &o) {
      SmallTable copy(o);
      Swap(copy);
    }
    return *this;
  }

  // Empties the table and sizes it for `entries` at most half full, at least `min_slots` slots (a
  // power of two, at least 2). Keeps the storage when the size is unchanged.
  void Reset(size_t entries, size_t min_slots = 16) {
    size_t slots = min_slots;
    while (slots < 2 * entries) slots *= 2;
    old_ = Array();
    Assign(slots);
  }

  // Gives the storage back (for a table grown for an exceptional task): no slots until a Reset.
  void Release() {
    now_ = Array();
    old_ = Array();
    mask_ = 0;
    shift_ = 64;
    used_ = 0;
  }

  size_t size() const { return used_; }
  size_t capacity() const { return now_.size; }
  // Whether the slots of the table before its last doubling are still being moved (for tests).
  bool growing() const { return old_.data != nullptr; }

  // The calls below need slots: a table made with a size, or Reset since.

  // Where the probe of `hash` starts, and the slot after `at` on a probe, in the current slots: for
  // a table that never grows (no Fill), whose caller probes it itself.
  size_t Home(uint64_t hash) const { return static_cast<size_t>(hash >> shift_); }
  size_t Next(size_t at) const { return (at + 1) & mask_; }
  Slot& at(size_t i) { return now_.data[i]; }
  const Slot& at(size_t i) const { return now_.data[i]; }

  // The slot of the first entry from the home of `hash` on that `match(slot)` accepts, or the empty
  // slot that ends the probe. While the table grows, an entry not yet moved is found in the old
  // slots; an absent key's empty slot is always one of the current slots.
  template <class Match>
  Slot& Find(uint64_t hash, Match&& match) {
    for (size_t i = Home(hash);; i = Next(i)) {
      Slot& slot = now_.data[i];
      if (slot.Empty()) {
        if (kGrowth == Growth::kAtOnce || old_.data == nullptr) [[likely]] return slot;
        return const_cast<Slot&>(FindOld(hash, match, slot));
      }
      if (match(static_cast<const Slot&>(slot))) return slot;
    }
  }
  template <class Match>
  const Slot& Find(uint64_t hash, Match&& match) const {
    for (size_t i = Home(hash);; i = Next(i)) {
      const Slot& slot = now_.data[i];
      if (slot.Empty()) {
        if (kGrowth == Growth::kAtOnce || old_.data == nullptr) [[likely]] return slot;
        return FindOld(hash, match, slot);
      }
      if (match(slot)) return slot;
    }
  }

  // Puts `entry` into `slot`, the empty slot a Find of its key gave, with no change to the table
  // since. For a table Reset for its entries: nothing grows.
  void Place(Slot& slot, const Slot& entry) {
    slot = entry;
    ++used_;
  }
  // Puts `entry` into the first empty slot from the home of `hash`: for a key known to be absent.
  void Add(uint64_t hash, const Slot& entry) { Place(EmptyFor(now_.data, hash), entry); }

  // Place, then the table grows by steps: past half full its slots are doubled (fresh slots beside
  // the old ones), and this Fill and the next ones each move at most kMovesPerStep entries
  // (looking at most at kVisitsPerStep old slots), placed again by `hash_of(entry)`, until the old
  // slots are empty; they are gone well before the new ones are half full. References to slots do
  // not survive a Fill.
  template <class HashOf>
  void Fill(Slot& slot, const Slot& entry, HashOf&& hash_of) {
    Place(slot, entry);
    if constexpr (kGrowth == Growth::kAtOnce) {
      if (used_ * 2 > now_.size) Rehash(now_.size * 2, hash_of);
    } else if (old_.data != nullptr) {
      MoveSome(hash_of);
    } else if (used_ * 2 > now_.size) [[unlikely]] {
      BeginGrowth(hash_of);
    }
  }

  // Makes room for `entries` at most half full, at least `min_slots` slots, keeping the entries:
  // all at once, for a caller that knows what is coming.
  template <class HashOf>
  void Reserve(size_t entries, HashOf&& hash_of, size_t min_slots = 16) {
    size_t slots = min_slots;
    while (slots < 2 * entries + 2) slots *= 2;
    if (slots > now_.size) Rehash(slots, hash_of);
  }

  // Asks for the cache line where the probe of `hash` starts.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&now_.data[Home(hash)]); }

 private:
  // Slots from calloc where a slot of zero bytes is empty and plain bytes (the kernel's zero pages:
  // no store per slot for a large table), otherwise made one by one.
  static constexpr bool kPlain = std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>;
  static bool ZeroIsEmpty() {
    if constexpr (kPlain) {
      static const bool zero_is_empty = [] {
        Slot probe;
        std::memset(static_cast<void*>(&probe), 0, sizeof(Slot));
        return probe.Empty();
      }();
      return zero_is_empty;
    } else {
      return false;
    }
  }

  struct Array {
    Slot* data = nullptr;
    size_t size = 0;
    Array() = default;
    explicit Array(size_t n) : size(n) {
      if (ZeroIsEmpty()) {
        data = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
        if (data == nullptr) throw std::bad_alloc();
      } else {
        data = new Slot[n]();
      }
    }
    Array(const Array& o) : Array() {
      if (o.data == nullptr) return;
      Array copy(o.size);
      std::copy(o.data, o.data + o.size, copy.data);
      *this = std::move(copy);
    }
    Array& operator=(const Array& o) {
      if (this != &o) *this = Array(o);
      return *this;
    }
    Array(Array&& o) noexcept : data(std::exchange(o.data, nullptr)), size(std::exchange(o.size, 0)) {}
    Array& operator=(Array&& o) noexcept {
      Array gone(std::move(*this));
      data = std::exchange(o.data, nullptr);
      size = std::exchange(o.size, 0);
      return *this;
    }
    ~Array() {
      if (data == nullptr) return;
      if (ZeroIsEmpty()) {
        std::free(data);
      } else {
        delete[] data;
      }
    }
  };

  // The probe of the old slots, after the current ones ended at `empty`: the entry there, or `empty`.
  // The slots before moved_ are all moved (their pages may be given back, reading as zeros): an
  // entry not yet moved lies at moved_ or after, and its probe, which found no empty slot on its
  // way there, goes on from moved_ where it meets them; a whole round of the slots from moved_ on
  // that meets no empty one finds nothing (the probe of all the old slots would have met one before).
  template <class Match>
  [[gnu::noinline]] const Slot& FindOld(uint64_t hash, Match& match, const Slot& empty) const {
    const size_t start = std::max(static_cast<size_t>(hash >> old_shift_), moved_);
    for (size_t i = start;;) {
      const Slot& slot = old_.data[i];
      if (slot.Empty()) return empty;
      if (match(slot)) return slot;
      i = (i + 1) & (old_.size - 1);
      if (i < moved_) i = moved_;
      if (i == start) return empty;
    }
  }

  Slot& EmptyFor(Slot* data, uint64_t hash) {
    size_t i = Home(hash);
    while (!data[i].Empty()) i = Next(i);
    return data[i];
  }

  void Assign(size_t slots) {
    if (now_.size != slots) {
      now_ = Array(slots);
    } else if (ZeroIsEmpty()) {
      std::memset(static_cast<void*>(now_.data), 0, slots * sizeof(Slot));
    } else {
      for (size_t i = 0; i < slots; ++i) now_.data[i] = Slot{};
    }
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    used_ = 0;
  }

  // The old slots stay as they were until all are moved: a probe of them for an entry not yet
  // moved passes the moved ones as before.
  template <class HashOf>
  void BeginGrowth(HashOf& hash_of) {
    const size_t used = used_;
    old_ = std::move(now_);
    old_shift_ = shift_;
    moved_ = 0;
    returned_ = 0;
    Assign(old_.size * 2);
    used_ = used;
    SteppedCounts().growths.fetch_add(1, std::memory_order_relaxed);
    MoveSome(hash_of);
  }

  template <class HashOf>
  void MoveSome(HashOf& hash_of) {
    size_t moves = 0;
    const size_t stop = std::min(old_.size, moved_ + kVisitsPerStep);
    for (; moved_ < stop && moves < kMovesPerStep; ++moved_) {
      const Slot& slot = old_.data[moved_];
      if (slot.Empty()) continue;
      EmptyFor(now_.data, hash_of(slot)) = slot;
      ++moves;
    }
    if (moves > most_moved_) {
      most_moved_ = moves;
      std::atomic<uint64_t>& most = SteppedCounts().most_moved;
      uint64_t seen = most.load(std::memory_order_relaxed);
      while (moves > seen && !most.compare_exchange_weak(seen, moves, std::memory_order_relaxed)) {
      }
    }
    if (moved_ == old_.size) {
      old_ = Array();
    } else if (old_.size * sizeof(Slot) >= kReturnPagesBytes && moved_ * sizeof(Slot) >= returned_ + kReturnPagesStep) {
      ReturnMoved();
    }
  }

  // Gives back the whole pages of the old slots the moves have passed since the last time.
  [[gnu::noinline]] void ReturnMoved() {
    const size_t upto = moved_ * sizeof(Slot);
    ReturnPages(reinterpret_cast<char*>(old_.data) + returned_, upto - returned_);
    SteppedCounts().returned_in_steps.fetch_add(upto - returned_, std::memory_order_relaxed);
    returned_ = upto;
  }

  template <class HashOf>
  void Rehash(size_t slots, HashOf& hash_of) {
    Array was = std::move(now_);
    Array older = std::move(old_);
    const size_t first_unmoved = moved_;
    const size_t used = used_;
    Assign(slots);
    used_ = used;
    for (size_t i = 0; i < was.size; ++i) {
      if (!was.data[i].Empty()) EmptyFor(now_.data, hash_of(was.data[i])) = was.data[i];
    }
    for (size_t i = first_unmoved; i < older.size; ++i) {
      if (!older.data[i].Empty()) EmptyFor(now_.data, hash_of(older.data[i])) = older.data[i];
    }
  }

  void Swap(SmallTable& o) noexcept {
    std::swap(now_, o.now_);
    std::swap(old_, o.old_);
    std::swap(mask_, o.mask_);
    std::swap(shift_, o.shift_);
    std::swap(old_shift_, o.old_shift_);
    std::swap(used_, o.used_);
    std::swap(moved_, o.moved_);
    std::swap(returned_, o.returned_);
    std::swap(most_moved_, o.most_moved_);
  }

  Array now_;          // the current slots: every new entry, and the entries moved
  Array old_;          // while growing, the slots before the doubling, moved from moved_ on
  size_t mask_ = 0;
  unsigned shift_ = 64;
  unsigned old_shift_ = 64;
  size_t used_ = 0;    // entries in both
  size_t moved_ = 0;   // old slots looked at and moved
  size_t returned_ = 0;  // bytes at the start of the old slots given back (ReturnMoved)
  size_t most_moved_ = 0;
};

}  // namespace qo
