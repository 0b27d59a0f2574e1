/*
 * Checks that RecordStore, which keeps key and hash pairs per namespace in SQLite, replaces,
 * separates and persists them.
 */
#include "lib/knowledge/records.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qo::knowledge {
namespace {

using namespace std::string_literals;

TEST(RecordStore, ReplacesWholeNamespacesAndKeepsNulInNames) {
  RecordStore store(":memory:");
  // The s suffix keeps the full length across the NUL; a plain C string would end at it, and both
  // names would become "t".
  const std::string a = "t\0s1"s, b = "t\0s2"s;
  store.SetKeys(a, {{"k1", "h1"}, {"k2", "h2"}});
  store.SetKeys(b, {{"k1", "x"}});
  store.SetKeys(a, {{"k2", "h3"}});
  EXPECT_EQ(store.ListKeys(a), (RecordMap{{"k2", "h3"}}));
  EXPECT_EQ(store.ListKeys(b), (RecordMap{{"k1", "x"}}));
  EXPECT_TRUE(store.ListKeys("t").empty());
  // Names match exactly: deleting "t" must not touch namespaces that merely begin with it.
  store.DeleteNamespace("t");
  EXPECT_EQ(store.ListKeys(b).size(), 1u);
  store.SetKeys(b, {});
  EXPECT_TRUE(store.ListKeys(b).empty());
}

TEST(RecordStore, FilesKeepTheirRows) {
  std::string path = ::testing::TempDir() + "records_test.db";
  std::remove(path.c_str());
  {
    RecordStore store(path);
    store.SetKeys("n", {{"K", "1"}, {"k", "2"}});
  }
  RecordStore again(path);
  EXPECT_EQ(again.ListKeys("n").size(), 2u);
  std::remove(path.c_str());
}

TEST(RecordStore, OpeningSomethingElseFails) {
  // SQLite creates a missing file but not a missing directory, so opening fails.
  EXPECT_THROW(RecordStore("/nonexistent-dir/x/records.db"), qo::sqlite::Error);
}

}  // namespace
}  // namespace qo::knowledge
