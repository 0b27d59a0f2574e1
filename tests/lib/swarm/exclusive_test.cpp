/*
 * Checks two overlap finders, one over numeric claims and one over claimed names, with
 * hand-written cases and with random input. PairwiseScan is the slow reference: it intersects the
 * claims pair by pair as sets. ExpectSame compares two overlap lists position by position, so the
 * order of the pairs and of their contents is part of what is tested. The name tests build their
 * input with Texts, which packs names into one byte buffer described by offsets, lengths and end
 * marks. The random tests use fixed seeds, so a failing round repeats on the next run.
 */
#include "lib/swarm/exclusive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace qo::swarm {
namespace {

// The sets drop duplicates and sort, so each intersection comes out ascending. Pairs have i < j
// and are ordered by i, then j, which is the order the tested function has to reproduce.
std::vector<ExclusiveOverlap> PairwiseScan(const std::vector<std::vector<std::uint32_t>>& claims) {
  std::vector<ExclusiveOverlap> out;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    std::set<std::uint32_t> a(claims[i].begin(), claims[i].end());
    // Saves work without changing the result, since an empty set shares nothing and its pairs
    // would be dropped below.
    if (a.empty()) continue;
    for (std::size_t j = i + 1; j < claims.size(); ++j) {
      std::set<std::uint32_t> b(claims[j].begin(), claims[j].end());
      ExclusiveOverlap o{i, j, {}};
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(o.capabilities));
      if (!o.capabilities.empty()) out.push_back(o);
    }
  }
  return out;
}

void ExpectSame(const std::vector<ExclusiveOverlap>& a, const std::vector<ExclusiveOverlap>& b) {
  // The sizes must agree before the loop indexes b by a's length. A failed ASSERT returns from
  // this helper but not from the calling test.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].first, b[k].first);
    EXPECT_EQ(a[k].second, b[k].second);
    EXPECT_EQ(a[k].capabilities, b[k].capabilities);
  }
}

TEST(ExclusiveOverlaps, ThreeClaimantsGiveThreePairsInScanOrder) {
  // The empty claim still uses up index 1, and the repeated 7 in the last claim counts once.
  auto got = FindExclusiveOverlaps({{7}, {}, {7, 2}, {2, 7, 7}});
  ExpectSame(got, {{0, 2, {7}}, {0, 3, {7}}, {2, 3, {2, 7}}});
}

TEST(ExclusiveOverlaps, EmptyAndDisjointClaimsGiveNothing) {
  EXPECT_TRUE(FindExclusiveOverlaps({}).empty());
  EXPECT_TRUE(FindExclusiveOverlaps({{}, {}}).empty());
  EXPECT_TRUE(FindExclusiveOverlaps({{1, 2}, {3}, {4, 5}}).empty());
}

TEST(ExclusiveOverlaps, MatchesThePairwiseScanOnRandomClaims) {
  std::mt19937 rng(63);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<std::uint32_t>> claims(60);
    // Grows from 5 to 195 over the rounds, so early rounds have many shared values and late ones
    // few.
    const std::uint32_t universe = 5 + round * 10;
    for (auto& c : claims) {
      int k = static_cast<int>(rng() % 6);
      for (int x = 0; x < k; ++x) c.push_back(rng() % universe);
    }
    ExpectSame(FindExclusiveOverlaps(claims), PairwiseScan(claims));
  }
}


// Claims given as text, one organization per inner list; every name is stored at `width` bytes per
// code point (2 and 4 hold the same code points as 1 would).
ClaimTexts Texts(const std::vector<std::vector<std::u32string>>& orgs, std::uint8_t width = 1) {
  ClaimTexts t;
  for (const auto& names : orgs) {
    for (const std::u32string& name : names) {
      // The offset counts bytes while the length counts code points: a two-letter name at width 4
      // has length 2 but takes 8 bytes. The offset must be read before the name's bytes are
      // appended.
      ClaimTexts::Name n{t.units.size(), name.size(), width};
      for (char32_t c : name) {
        // The casts keep the low bits only, so width 1 suits code points up to U+00FF and width 2
        // up to U+FFFF; U+1F600 needs width 4.
        if (width == 1) {
          t.units.push_back(static_cast<char>(c));
        } else if (width == 2) {
          std::uint16_t u = static_cast<std::uint16_t>(c);
          t.units.append(reinterpret_cast<const char*>(&u), 2);
        } else {
          std::uint32_t u = c;
          t.units.append(reinterpret_cast<const char*>(&u), 4);
        }
      }
      t.names.push_back(n);
    }
    // A running total, not a count per organization: 3, 3 and 2 names give ends 3, 6 and 8, and an
    // organization without names repeats the end before it.
    t.ends.push_back(t.names.size());
  }
  return t;
}

TEST(ScanExclusiveClaims, NumbersNamesByFirstClaimSortsEachOverlapAndWritesTheLiteral) {
  // "a" and "b" are claimed by all three organizations, "z" by the first two.
  ClaimTexts t = Texts({{U"z", U"b", U"a"}, {U"a", U"z", U"b"}, {U"b", U"a"}});
  ExclusiveScan s = ScanExclusiveClaims(t);
  EXPECT_EQ(s.first_claim, (std::vector<std::size_t>{0, 1, 2}));  // z, b, a
  // Ids inside an overlap follow the text order of their names, not their own size: a, b, z reads
  // 2, 1, 0.
  ExpectSame(s.overlaps, {{0, 1, {2, 1, 0}}, {0, 2, {2, 1}}, {1, 2, {2, 1}}});
  EXPECT_EQ(s.descriptions,
            (std::vector<std::string>{"both claim ['a', 'b', 'z']", "both claim ['a', 'b']", "both claim ['a', 'b']"}));
}

TEST(ScanExclusiveClaims, EqualNamesMeetAcrossWidthsAndEscapedNamesAreLeftToTheCaller) {
  ClaimTexts narrow = Texts({{U"caf\u00e9", U"it's", U"x"}});
  ClaimTexts wide = Texts({{U"x", U"caf\u00e9", U"\U0001F600", U"it's"}}, 4);
  ClaimTexts both = narrow;
  // The wide names' offsets are relative to their own buffer, so they are shifted by the 9 bytes
  // of the narrow names. The bytes are appended after the loop, because the shift reads the size
  // of the buffer before it grows.
  for (ClaimTexts::Name n : wide.names) {
    n.offset += both.units.size();
    both.names.push_back(n);
  }
  both.units += wide.units;
  both.ends.push_back(both.names.size());
  // first_claim indexes the joined name list, where the wide names sit at 3 to 6. U+1F600 at 5 is
  // the one with no narrow twin, so the others add no entry.
  ExclusiveScan s = ScanExclusiveClaims(both);
  // Distinct: "café" < "it's" < "x" < U+1F600.
  ASSERT_EQ(s.first_claim, (std::vector<std::size_t>{0, 1, 2, 5}));
  ExpectSame(s.overlaps, {{0, 1, {0, 1, 2}}});
  EXPECT_EQ(s.descriptions, (std::vector<std::string>{""}));  // "café" and "it's" need their own literals
  // A double quote needs no escape inside single quotes, so these names still get a finished
  // description.
  ExclusiveScan plain = ScanExclusiveClaims(Texts({{U"a b", U"q\"", U"~"}, {U"~", U"q\"", U"a b"}}));
  EXPECT_EQ(plain.descriptions, (std::vector<std::string>{"both claim ['a b', 'q\"', '~']"}));
  EXPECT_TRUE(ScanExclusiveClaims(Texts({})).overlaps.empty());
  // An empty name is a name like others, so two organizations that claim it overlap, while the one
  // with no names takes no part.
  EXPECT_TRUE(ScanExclusiveClaims(Texts({{}, {U""}, {U""}})).overlaps.size() == 1);
}

TEST(ScanExclusiveClaims, NamesPastLatin1MeetAcrossWidths) {
  // One organization holds its names at two bytes a code point, the other at four.
  ClaimTexts both = Texts({{U"\u4e2d\u6587", U"\u00e9"}}, 2);
  ClaimTexts wide = Texts({{U"\u00e9", U"\u4e2d\u6587"}}, 4);
  for (ClaimTexts::Name n : wide.names) {
    n.offset += both.units.size();
    both.names.push_back(n);
  }
  both.units += wide.units;
  both.ends.push_back(both.names.size());
  ExclusiveScan s = ScanExclusiveClaims(both);
  ASSERT_EQ(s.first_claim, (std::vector<std::size_t>{0, 1}));
  // é sorts before the Chinese name, though it was claimed second and has id 1.
  ExpectSame(s.overlaps, {{0, 1, {1, 0}}});
}

TEST(ScanExclusiveClaims, MatchesThePairwiseScanOnRandomNames) {
  std::mt19937 rng(41);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::vector<std::u32string>> orgs(80);
    std::vector<std::vector<std::uint32_t>> ids(80);
    // At most 190, so 1000 + v always has four digits.
    const std::uint32_t universe = 10 + round * 20;
    for (std::size_t i = 0; i < orgs.size(); ++i) {
      int k = static_cast<int>(rng() % 5);
      for (int x = 0; x < k; ++x) {
        std::uint32_t v = rng() % universe;
        // Zero-padded, so the text order is the number order.
        std::string digits = std::to_string(1000 + v);
        orgs[i].push_back(std::u32string(digits.begin(), digits.end()));
        ids[i].push_back(v);
      }
    }
    ExclusiveScan s = ScanExclusiveClaims(Texts(orgs, round % 2 == 0 ? 1 : 2));
    std::vector<ExclusiveOverlap> want = PairwiseScan(ids);
    ASSERT_EQ(s.overlaps.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(s.overlaps[k].first, want[k].first);
      EXPECT_EQ(s.overlaps[k].second, want[k].second);
      // Only the sizes can be compared: the scan numbers names by first claim, while the reference
      // holds the drawn values themselves.
      ASSERT_EQ(s.overlaps[k].capabilities.size(), want[k].capabilities.size());
    }
  }
}

}  // namespace
}  // namespace qo::swarm
