/*
 * Checks an expiring cache with a size limit, and the functions that build its keys. Most calls
 * pass the time as a plain number, so a test moves from fresh to expired without waiting. Set
 * stamps an entry, Get tests its age and refreshes its recency, and Exists only looks.
 */
#include "lib/cache/lru_cache.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/cache/keys.hpp"

namespace qo {
namespace {

using Cache = ExpiringLruCache<int>;

// The read of "a" leaves "b" oldest, so "c" pushes out "b". The order is then a, c, and "d" pushes
// out "a". Keys lists entries from least to most recently used.
TEST(ExpiringLruCacheTest, EvictsLeastRecentlyUsedAndGetRefreshesRecency) {
  Cache c(2, 300.0);
  c.Set("a", 1, 0, 0.0);
  c.Set("b", 2, 0, 0.0);
  ASSERT_NE(c.Get("a", 0.0), nullptr);
  c.Set("c", 3, 0, 0.0);
  EXPECT_FALSE(c.Exists("b", 0.0));
  c.Set("d", 4, 0, 0.0);
  EXPECT_FALSE(c.Exists("a", 0.0));
  EXPECT_EQ(c.Keys(), (std::vector<std::string>{"c", "d"}));
}

TEST(ExpiringLruCacheTest, ExistsDoesNotProtectFromEviction) {
  Cache c(2, 300.0);
  c.Set("a", 1, 0, 0.0);
  c.Set("b", 2, 0, 0.0);
  EXPECT_TRUE(c.Exists("a", 0.0));
  c.Set("c", 3, 0, 0.0);
  EXPECT_FALSE(c.Exists("a", 0.0));
}

TEST(ExpiringLruCacheTest, ExpiryIsStrictAndCountsFromLastSet) {
  Cache c(10, 300.0);
  c.Set("k", 1, 5.0, 100.0);
  ASSERT_NE(c.Get("k", 105.0), nullptr);  // age equal to ttl: still live
  EXPECT_EQ(c.Get("k", 105.0)->access_count, 2);
  EXPECT_FALSE(c.Exists("k", 105.0001));
  EXPECT_EQ(c.Size(), 1);  // an exists probe removes nothing
  EXPECT_EQ(c.Get("k", 105.0001), nullptr);
  EXPECT_EQ(c.Size(), 0);  // a get of an expired entry removes it
}

TEST(ExpiringLruCacheTest, ZeroTtlSelectsDefaultAndNegativeExpiresAtOnce) {
  Cache c(10, 300.0);
  c.Set("a", 1, 0.0, 0.0);
  EXPECT_EQ(c.Get("a", 0.0)->ttl, 300.0);
  // An age of 0 is already greater than a ttl of -1, yet the entry stays stored, which is why
  // Delete still finds it.
  c.Set("n", 1, -1.0, 0.0);
  EXPECT_FALSE(c.Exists("n", 0.0));
  EXPECT_TRUE(c.Delete("n"));
}

TEST(ExpiringLruCacheTest, ReplacingIntoFullTableEvictsNothing) {
  Cache c(2, 300.0);
  c.Set("a", 1, 0, 0.0);
  c.Set("b", 2, 0, 0.0);
  c.Get("a", 0.0);
  // Setting a present key moves it to the newest end and restarts its access count, so the next
  // Get reports 1, not 2.
  c.Set("a", 9, 0, 1.0);
  EXPECT_EQ(c.Size(), 2);
  EXPECT_EQ(c.Keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(c.Get("a", 1.0)->access_count, 1);
}

TEST(ExpiringLruCacheTest, NonPositiveMaxSizeKeepsOnlyNewest) {
  Cache c(0, 300.0);
  c.Set("a", 1, 0, 0.0);
  c.Set("b", 2, 0, 0.0);
  EXPECT_EQ(c.Keys(), (std::vector<std::string>{"b"}));
  Cache lowered(3, 300.0);
  for (const char* k : {"a", "b", "c"}) lowered.Set(k, 1, 0, 0.0);
  lowered.set_max_size(1);
  // One insertion evicts at most one entry: three held, one out, one in, still three although the
  // limit is now 1.
  lowered.Set("d", 1, 0, 0.0);
  EXPECT_EQ(lowered.Size(), 3);
}

TEST(ExpiringLruCacheTest, DeletePrefixCountsExpiredEntries) {
  Cache c(10, 300.0);
  c.Set("p:1", 1, -1.0, 0.0);
  c.Set("p:2", 1, 0, 0.0);
  c.Set("q:1", 1, 0, 0.0);
  EXPECT_EQ(c.DeletePrefix("p:"), 2);
  EXPECT_EQ(c.DeletePrefix("zzz"), 0);
  EXPECT_EQ(c.DeletePrefix(""), 1);
  EXPECT_EQ(c.Size(), 0);
}

TEST(ExpiringLruCacheTest, ClockCallableIsReadOnlyForAPresentKey) {
  Cache c(4, 10.0);
  int readings = 0;
  auto clock = [&readings] {
    ++readings;
    return 100.0;
  };
  EXPECT_EQ(c.Get("absent", clock), nullptr);
  EXPECT_FALSE(c.Exists("absent", clock));
  EXPECT_EQ(readings, 0);
  // Age at the clock's 100 is 4, within the ttl of 5; "old" below has age 10 against a ttl of 1.
  c.Set("k", 7, 5.0, 96.0);
  ASSERT_NE(c.Get("k", clock), nullptr);
  EXPECT_TRUE(c.Exists("k", clock));
  EXPECT_EQ(readings, 2);
  c.Set("old", 1, 1.0, 90.0);
  EXPECT_EQ(c.Get("old", clock), nullptr);  // expired at the reading, and removed
  EXPECT_EQ(readings, 3);
  // At time 0.0 the entry would not count as expired, so false here shows that Get removed it.
  EXPECT_FALSE(c.Exists("old", 0.0));
}

TEST(CacheKeysTest, DigestsAndLayouts) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string p = RetrievalNamespacePrefix("");
  // 9 characters of "kr:query:", 64 between, the length of a SHA-256 digest in hex, and the
  // closing colon.
  EXPECT_EQ(p.size(), 74u);
  EXPECT_EQ(p.rfind("kr:query:", 0), 0u);
  EXPECT_EQ(p.back(), ':');
  // An empty second argument still leaves its colon, and of the versions tried only 3 adds a
  // suffix.
  EXPECT_EQ(MakePolicyKey('g', "", {"a", "b"}, 1), "g::a:b");
  EXPECT_EQ(MakePolicyKey('g', "", {}, 1), "g::");
  EXPECT_EQ(MakePolicyKey('t', "docs", {"x"}, 3), "t:docs:x:v3");
  EXPECT_EQ(MakePolicyKey('t', "docs", {"x"}, -2), "t:docs:x");
}

}  // namespace
}  // namespace qo
