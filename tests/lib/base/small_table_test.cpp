#include "lib/base/small_table.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct IdSlot {
  uint32_t key = UINT32_MAX;
  uint32_t value = 0;
  bool Empty() const { return key == UINT32_MAX; }
};

uint64_t HashOfId(const IdSlot& s) { return qo::HashMix(s.key); }

// The growing table against std::unordered_map on random keys, including keys whose homes collide
// (multiples of a power of two) and runs that wrap past the last slot.
TEST(SmallTable, GrowingTableAgreesWithAMap) {
  std::mt19937_64 rng(5);
  for (uint32_t spread : {1u << 4, 1u << 20, 0u}) {
    qo::SmallTable<IdSlot> table(16);
    std::unordered_map<uint32_t, uint32_t> reference;
    for (uint32_t n = 0; n < 5000; ++n) {
      const uint32_t key = spread == 0 ? static_cast<uint32_t>(rng() % 3000) : (n % 3000) * spread;
      IdSlot& slot = table.Find(qo::HashMix(key), [&](const IdSlot& s) { return s.key == key; });
      if (slot.Empty()) {
        ASSERT_EQ(reference.count(key), 0u);
        table.Fill(slot, IdSlot{key, n}, HashOfId);
        reference.emplace(key, n);
      } else {
        ASSERT_EQ(slot.value, reference.at(key));
      }
      ASSERT_LE(table.size() * 2, table.capacity());
    }
    EXPECT_EQ(table.size(), reference.size());
    for (uint32_t key = 0; key < 4000; ++key) {
      const uint32_t k = spread == 0 ? key : key * spread;
      const IdSlot& slot =
          static_cast<const qo::SmallTable<IdSlot>&>(table).Find(qo::HashMix(k), [&](const IdSlot& s) { return s.key == k; });
      auto it = reference.find(k);
      if (it == reference.end()) {
        EXPECT_TRUE(slot.Empty()) << k;
      } else {
        EXPECT_EQ(slot.value, it->second) << k;
      }
    }
  }
}

// A table Reset for its entries takes them all without growing, and a Reset empties it.
TEST(SmallTable, ResetSizesForTheEntriesAndEmpties) {
  qo::SmallTable<IdSlot> table;
  table.Reset(100, 4);
  EXPECT_EQ(table.capacity(), 256u);
  for (uint32_t k = 0; k < 100; ++k) table.Add(qo::HashMix(k), IdSlot{k, k + 7});
  EXPECT_EQ(table.capacity(), 256u);
  for (uint32_t k = 0; k < 100; ++k) {
    EXPECT_EQ(table.Find(qo::HashMix(k), [&](const IdSlot& s) { return s.key == k; }).value, k + 7);
  }
  table.Reset(1, 4);
  EXPECT_EQ(table.capacity(), 4u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.Find(qo::HashMix(3), [](const IdSlot& s) { return s.key == 3; }).Empty());
  table.Reset(0, 2);
  EXPECT_EQ(table.capacity(), 2u);
  table.Add(qo::HashMix(9), IdSlot{9, 1});
  EXPECT_EQ(table.Find(qo::HashMix(9), [](const IdSlot& s) { return s.key == 9; }).value, 1u);
  table.Release();
  EXPECT_EQ(table.capacity(), 0u);
  EXPECT_EQ(table.size(), 0u);
  table.Reset(3);
  EXPECT_EQ(table.capacity(), 16u);
  EXPECT_TRUE(table.Find(qo::HashMix(9), [](const IdSlot& s) { return s.key == 9; }).Empty());
}

// A full probe run wraps from the last slot to the first; Reserve keeps every entry.
TEST(SmallTable, ProbesWrapAndReserveKeepsEntries) {
  qo::SmallTable<IdSlot> table(8);
  // Keys whose homes are all the last slot.
  std::vector<uint32_t> keys;
  for (uint32_t k = 0; keys.size() < 4; ++k) {
    if (table.Home(qo::HashMix(k)) == 7) keys.push_back(k);
  }
  for (uint32_t k : keys) table.Add(qo::HashMix(k), IdSlot{k, k});
  EXPECT_EQ(table.at(7).key, keys[0]);
  EXPECT_EQ(table.at(0).key, keys[1]);
  EXPECT_EQ(table.at(2).key, keys[3]);
  table.Reserve(100, HashOfId);
  EXPECT_GE(table.capacity(), 202u);
  for (uint32_t k : keys) EXPECT_EQ(table.Find(qo::HashMix(k), [&](const IdSlot& s) { return s.key == k; }).value, k);
  EXPECT_EQ(table.size(), 4u);
}

// The homes of sequential keys and of aligned addresses spread over the table.
TEST(SmallTable, HomesSpreadSequentialKeysAndAddresses) {
  qo::SmallTable<IdSlot> table(1024);
  std::vector<int> ids(1024), addresses(1024);
  std::vector<uint64_t> storage(4096);
  for (uint32_t k = 0; k < 512; ++k) {
    ++ids[table.Home(qo::HashMix(k))];
    ++addresses[table.Home(qo::HashAddress(&storage[k * 8]))];
  }
  int worst_id = 0, worst_address = 0;
  for (size_t i = 0; i < 1024; ++i) {
    worst_id = std::max(worst_id, ids[i]);
    worst_address = std::max(worst_address, addresses[i]);
  }
  EXPECT_LE(worst_id, 4);
  EXPECT_LE(worst_address, 6);
}

TEST(HashMixes, CombineAndTextHashes) {
  // The combine is Boost's, over 64 bits.
  const uint64_t seed = 0x84222325cbf29ce4ull, value = 12345;
  EXPECT_EQ(qo::HashCombine(seed, value), seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2)));
  EXPECT_NE(qo::HashCombine(qo::HashCombine(0, 1), 2), qo::HashCombine(qo::HashCombine(0, 2), 1));
  // Texts that differ only in length, in their tail or in one byte of a full word hash apart, and
  // an empty view (null data) is hashed without reading it.
  std::vector<std::string> texts = {"", std::string(1, '\0'), std::string(2, '\0'), "a", "b", "ab", "abcdefgh",
                                    "abcdefgi", "abcdefghi", "bbcdefghi", std::string(64, 'x'), std::string(65, 'x')};
  std::unordered_map<uint64_t, std::string> seen;
  for (const std::string& t : texts) {
    EXPECT_TRUE(seen.emplace(qo::HashText(t), t).second) << t;
  }
  EXPECT_EQ(qo::HashText(std::string_view()), qo::HashText(""));
  // A text's hash reads only its own bytes.
  const std::string longer = "abcdefghijk";
  EXPECT_EQ(qo::HashText(std::string_view(longer).substr(0, 9)), qo::HashText("abcdefghi"));
}

// The hash as it reads a text: each whole eight-byte word, then the one to seven bytes left copied
// into a word of zeros. Tables and the vectors hashed into slots depend on these values staying.
uint64_t WordByWordHash(std::string_view text) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (i < text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = (h ^ word) * 0x94D049BB133111EBull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

TEST(HashMixes, TextHashOfEveryTailLength) {
  // Bytes of every high bit and position, so a byte read at the wrong place or sign-extended shows.
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>(0x81 + 37 * i));
  for (size_t start = 0; start < 8; ++start) {
    for (size_t n = 0; start + n <= bytes.size(); ++n) {
      const std::string_view text = std::string_view(bytes).substr(start, n);
      EXPECT_EQ(qo::HashText(text), WordByWordHash(text)) << start << "+" << n;
    }
  }
}

// A slot whose empty form is not zero bytes and which owns memory: its slots are made one by one.
struct TextSlot {
  std::string key;
  int value = -1;
  bool Empty() const { return value < 0; }
};

uint64_t HashOfText(const TextSlot& s) { return qo::HashText(s.key); }

template <class Table, class Key>
auto& FindKey(Table& table, const Key& key) {
  if constexpr (std::is_same_v<Key, uint32_t>) {
    return table.Find(qo::HashMix(key), [&](const auto& s) { return s.key == key; });
  } else {
    return table.Find(qo::HashText(key), [&](const auto& s) { return s.key == key; });
  }
}

// Filled one entry at a time, a table grows in steps: a doubling moves at most kMovesPerStep
// entries per Fill, the old slots are gone before the new ones are half full, and every entry is
// found meanwhile, an entry not yet moved included (changed in place, it is moved changed).
template <class Table, class MakeKey, class HashOf>
void GrowsInSteps(MakeKey make_key, HashOf hash_of) {
  using Slot = std::remove_cvref_t<decltype(std::declval<Table&>().at(0))>;
  Table table(16);
  const uint64_t growths_before = qo::SteppedCounts().growths.load();
  using Value = decltype(Slot::value);
  size_t growths = 0, fills_growing = 0;
  Value first = 0;  // the value of the first key, changed in place while the table grows
  constexpr int kN = 20000;
  for (int n = 0; n < kN; ++n) {
    const auto key = make_key(n);
    Slot& slot = FindKey(table, key);
    ASSERT_TRUE(slot.Empty()) << n;
    const bool was_growing = table.growing();
    const size_t capacity = table.capacity();
    table.Fill(slot, Slot{key, static_cast<Value>(n)}, hash_of);
    if (table.capacity() != capacity) {
      ASSERT_FALSE(was_growing) << n;  // the last growth ended before the next began
      ASSERT_EQ(table.capacity(), 2 * capacity);
      ++growths;
    }
    if (table.growing()) ++fills_growing;
    ASSERT_LE(table.size() * 2, table.capacity() + 2);
    if (table.growing() && n % 97 == 0) {
      // Every entry so far is found, whichever slots it is in; the first one changed in place.
      for (int m = 0; m <= n; m += 13) ASSERT_EQ(FindKey(table, make_key(m)).value, m == 0 ? first : m) << m;
      first = static_cast<Value>(kN + n);
      FindKey(table, make_key(0)).value = first;
      ASSERT_TRUE(FindKey(table, make_key(kN + n)).Empty());
    }
  }
  EXPECT_EQ(growths, 12u);  // 16 slots to 65536
  EXPECT_EQ(qo::SteppedCounts().growths.load() - growths_before, growths);
  EXPECT_GT(fills_growing, 0u);
  EXPECT_LE(qo::SteppedCounts().most_moved.load(), Table::kMovesPerStep);
  EXPECT_EQ(table.size(), static_cast<size_t>(kN));
  const Table& seen = table;
  for (int m = 0; m < kN; ++m) {
    const auto key = make_key(m);
    ASSERT_EQ(FindKey(seen, key).value, m == 0 ? first : m) << m;
  }
}

TEST(SmallTable, GrowsInStepsWithZeroedSlots) {
  GrowsInSteps<qo::SmallTable<IdSlot>>([](int n) { return static_cast<uint32_t>(n) * 4096u; }, HashOfId);
}

TEST(SmallTable, GrowsInStepsWithSlotsThatOwnMemory) {
  GrowsInSteps<qo::SmallTable<TextSlot>>([](int n) { return "key " + std::to_string(n); }, HashOfText);
}

// A table in the middle of a growth: Reserve, a copy, a move and Reset each keep or drop every entry.
TEST(SmallTable, ReserveCopyMoveAndResetWhileGrowing) {
  qo::SmallTable<IdSlot> table(1024);
  uint32_t n = 0;
  while (!table.growing()) {
    IdSlot& slot = FindKey(table, n);
    table.Fill(slot, IdSlot{n, n + 1}, HashOfId);
    ++n;
  }
  auto holds_all = [n](qo::SmallTable<IdSlot>& t) {
    for (uint32_t k = 0; k < n; ++k) {
      if (FindKey(t, k).value != k + 1) return false;
    }
    return t.size() == n && FindKey(t, n).Empty();
  };
  qo::SmallTable<IdSlot> copy(table);
  EXPECT_TRUE(copy.growing());
  EXPECT_TRUE(holds_all(copy));
  qo::SmallTable<IdSlot> moved(std::move(copy));
  EXPECT_TRUE(holds_all(moved));
  moved.Reserve(5000, HashOfId);
  EXPECT_FALSE(moved.growing());
  EXPECT_EQ(moved.capacity(), 16384u);
  EXPECT_TRUE(holds_all(moved));
  EXPECT_TRUE(holds_all(table));
  table.Reset(10);
  EXPECT_FALSE(table.growing());
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(FindKey(table, 1u).Empty());
}

// A table that grows at once doubles inside the Fill past half full, every entry kept.
TEST(SmallTable, GrowsAtOnceWhenAsked) {
  qo::SmallTable<IdSlot, qo::Growth::kAtOnce> table(16);
  for (uint32_t k = 0; k < 5000; ++k) {
    IdSlot& slot = FindKey(table, k * 64);
    ASSERT_TRUE(slot.Empty());
    table.Fill(slot, IdSlot{k * 64, k}, HashOfId);
    ASSERT_FALSE(table.growing());
    ASSERT_LE(table.size() * 2, table.capacity());
  }
  EXPECT_EQ(table.capacity(), 16384u);
  for (uint32_t k = 0; k < 5000; ++k) ASSERT_EQ(FindKey(table, k * 64).value, k);
  EXPECT_TRUE(FindKey(table, 1u).Empty());
}

// A large table gives its old slots back a megabyte at a time as the moves pass them, and finds
// every entry meanwhile, over slots that read as zeros: entries not yet moved whose probes wrap
// past the last slot included (one key in 512 homes in the last few hundred slots).
TEST(SmallTable, LargeGrowthGivesOldSlotsBackInSteps) {
  auto hash = [](uint32_t key) {
    return key % 512 == 0 ? ~uint64_t{0} - (uint64_t{key} << 34) : qo::HashMix(key);
  };
  auto hash_of = [&](const IdSlot& s) { return hash(s.key); };
  auto find = [&](qo::SmallTable<IdSlot>& t, uint32_t key) -> IdSlot& {
    return t.Find(hash(key), [&](const IdSlot& s) { return s.key == key; });
  };
  qo::SmallTable<IdSlot> table(size_t{1} << 20);  // 8 MB of slots: a growth past 512Ki entries
  const uint64_t returned_before = qo::SteppedCounts().returned_in_steps.load();
  uint32_t n = 0;
  bool grew = false;
  size_t checks = 0;
  while (!grew || table.growing()) {
    IdSlot& slot = find(table, n);
    ASSERT_TRUE(slot.Empty()) << n;
    table.Fill(slot, IdSlot{n, n + 1}, hash_of);
    ++n;
    if (table.growing()) grew = true;
    const uint64_t returned = qo::SteppedCounts().returned_in_steps.load() - returned_before;
    if (table.growing() && returned > checks * (size_t{2} << 20)) {
      ++checks;
      for (uint32_t m = 0; m < n; ++m) ASSERT_EQ(find(table, m).value, m + 1) << m;
      for (uint32_t m = n; m < n + 64; ++m) ASSERT_TRUE(find(table, m).Empty()) << m;
    }
  }
  // All but the last megabyte or so, and the pages the block's edges cut, went back before the free.
  const uint64_t returned = qo::SteppedCounts().returned_in_steps.load() - returned_before;
  EXPECT_GE(returned, (size_t{8} << 20) - (size_t{2} << 20));
  EXPECT_GE(checks, 2u);
  for (uint32_t m = 0; m < n; ++m) ASSERT_EQ(find(table, m).value, m + 1) << m;
}

}  // namespace
