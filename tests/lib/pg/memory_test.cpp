/*
 * Checks the memory table's column list, the text form of PostgreSQL arrays and the row count read
 * from a DELETE command tag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/pg/memory.hpp"

namespace {

namespace pgm = qo::pg::memory;

TEST(PgMemory, RecordColumnsInTableOrder) {
  const std::vector<std::string>& cols = pgm::RecordColumns();
  ASSERT_EQ(cols.size(), 35u);
  EXPECT_EQ(cols.front(), "id");
  EXPECT_EQ(cols[5], "metadata_json");
  EXPECT_EQ(cols.back(), "is_deleted");
  std::vector<std::string> json;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (pgm::IsJsonColumn(i)) json.push_back(cols[i]);
  }
  EXPECT_EQ(json, (std::vector<std::string>{"metadata_json", "tags_json", "related_to_json", "derived_from_json",
                                            "contradicts_json", "supports_json", "embedding_json"}));
  // One past the last index must give false.
  EXPECT_FALSE(pgm::IsJsonColumn(cols.size()));
}

TEST(PgMemory, TextArrayQuotesEveryItem) {
  EXPECT_EQ(pgm::TextArray({}), "{}");
  // Quotes and backslashes inside an item gain a backslash; commas and braces need none within the
  // quotes.
  EXPECT_EQ(pgm::TextArray({"a", "x,\"y\\{z} w"}), "{\"a\",\"x,\\\"y\\\\{z} w\"}");
}

TEST(PgMemory, DeletedCountReadsTheCommandTag) {
  EXPECT_EQ(pgm::DeletedCount("DELETE 12"), 12);
  EXPECT_EQ(pgm::DeletedCount("DELETE 0"), 0);
  // Another command's tag counts as zero deleted rows, whatever its number.
  EXPECT_EQ(pgm::DeletedCount("UPDATE 3"), 0);
}

}  // namespace
