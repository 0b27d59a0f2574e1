/*
 * Tests a log that keeps entries per namespace under two caps, and the wildcard matching of
 * resource names. Entries and Order copy a log's state into plain vectors so that it can be
 * compared in one step. The log tests follow one piece of bookkeeping: an entry removed by either
 * cap is added to its namespace's lost count, and that count survives the namespace being dropped
 * and written again.
 */
#include "lib/swarm/namespace_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/swarm/resource_pattern.hpp"

namespace {

using Log = qo::swarm::NamespaceLog<std::string, int>;

// A null from Find reads as an empty list, so this helper does not tell an absent namespace from
// an empty one.
std::vector<int> Entries(const Log& log, const std::string& ns) {
  const auto* d = log.Find(ns);
  return d == nullptr ? std::vector<int>{} : std::vector<int>(d->begin(), d->end());
}

std::vector<std::string> Order(const Log& log) {
  std::vector<std::string> out;
  for (const auto& ns : log.namespaces()) out.push_back(ns.key);
  return out;
}

TEST(NamespaceLog, EntryCapEvictsOldestAndWarnsOnce) {
  // The first argument caps the entries of a namespace, the second the number of namespaces; 0
  // turns a cap off.
  Log log(3, 0);
  int first_overflows = 0;
  // Appending 4 evicts 1 and appending 5 evicts 2, but only the first of these reports
  // first_overflow.
  for (int i = 1; i <= 5; ++i) first_overflows += log.Append("a", i).first_overflow ? 1 : 0;
  EXPECT_EQ(Entries(log, "a"), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(log.Retained("a"), 3u);
  EXPECT_EQ(log.Dropped("a"), 2u);
  EXPECT_EQ(first_overflows, 1);
}

TEST(NamespaceLog, ExactlyAtCapEvictsNothing) {
  Log log(3, 0);
  for (int i = 0; i < 3; ++i) {
    auto r = log.Append("a", i);
    EXPECT_EQ(r.evicted, 0u);
    EXPECT_FALSE(r.first_overflow);
  }
  EXPECT_EQ(log.Dropped("a"), 0u);
}

TEST(NamespaceLog, CapsOffForZeroAndNegative) {
  for (long cap : {0L, -4L}) {
    Log log(cap, cap);
    for (int i = 0; i < 50; ++i) log.Append("ns" + std::to_string(i % 7), i);
    EXPECT_EQ(log.namespace_count(), 7u);
    EXPECT_EQ(log.namespaces_dropped(), 0u);
    // i % 7 is 0 for 0, 7, and so on up to 49, which makes eight writes.
    EXPECT_EQ(log.Retained("ns0"), 8u);
  }
}

TEST(NamespaceLog, NamespaceCapDropsLeastRecentlyWritten) {
  Log log(0, 2);
  log.Append("A", 1);
  log.Append("B", 2);
  log.Append("B", 3);
  log.Append("A", 4);
  auto r = log.Append("C", 5);
  // Age goes by the last write, not by creation: A was created first but written after B, so C
  // pushes out B with its two entries.
  ASSERT_EQ(r.dropped_namespaces.size(), 1u);
  EXPECT_EQ(r.dropped_namespaces[0].first, "B");
  EXPECT_EQ(r.dropped_namespaces[0].second, 2u);
  EXPECT_EQ(Order(log), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(log.Dropped("B"), 2u);
  EXPECT_EQ(log.namespaces_dropped(), 1u);
  // Written again, B starts empty and keeps its lost count.
  log.Append("B", 6);
  EXPECT_EQ(Entries(log, "B"), (std::vector<int>{6}));
  EXPECT_EQ(log.Dropped("B"), 2u);
  EXPECT_EQ(log.Dropped("A"), 2u);  // A was the least recently written then
}

TEST(NamespaceLog, WithoutNamespaceCapOrderIsCreation) {
  Log log(0, 0);
  log.Append("A", 1);
  log.Append("B", 2);
  log.Append("A", 3);
  // With the namespace cap off, the second write to A does not move it behind B.
  EXPECT_EQ(Order(log), (std::vector<std::string>{"A", "B"}));
}

TEST(NamespaceLog, DroppedNamespaceCanWarnAgain) {
  Log log(1, 1);
  EXPECT_FALSE(log.Append("A", 1).first_overflow);
  EXPECT_TRUE(log.Append("A", 2).first_overflow);
  EXPECT_FALSE(log.Append("A", 3).first_overflow);
  log.Append("B", 4);  // drops A
  log.Append("A", 5);  // drops B
  EXPECT_TRUE(log.Append("A", 6).first_overflow);
  // Every write is retained or counted as lost.
  EXPECT_EQ(log.Retained("A") + log.Dropped("A"), 5u);
  EXPECT_EQ(log.Retained("B") + log.Dropped("B"), 1u);
}

TEST(ResourcePattern, Matching) {
  using qo::swarm::PatternMatches;
  EXPECT_TRUE(PatternMatches("*", ""));
  EXPECT_TRUE(PatternMatches("*", "swarm/x"));
  EXPECT_TRUE(PatternMatches("swarm/task/*", "swarm/task/"));
  EXPECT_TRUE(PatternMatches("swarm/task/*", "swarm/task/7"));
  // The prefix before the star must be there in full, including its slash.
  EXPECT_FALSE(PatternMatches("swarm/task/*", "swarm/task"));
  // Only the final star is wild; the one before it is a literal character of the prefix.
  EXPECT_FALSE(PatternMatches("a**", "ab"));
  EXPECT_TRUE(PatternMatches("a**", "a*b"));
  EXPECT_FALSE(PatternMatches("a*b", "axb"));
  EXPECT_TRUE(PatternMatches("a*b", "a*b"));
  EXPECT_TRUE(PatternMatches("", ""));
  EXPECT_FALSE(PatternMatches("", "x"));
  EXPECT_FALSE(PatternMatches("Swarm/*", "swarm/x"));
  EXPECT_TRUE(PatternMatches("\xc3\xa9*", "\xc3\xa9t\xc3\xa9"));
}

}  // namespace
