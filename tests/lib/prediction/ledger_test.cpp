#include "lib/prediction/ledger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qo::prediction {
namespace {

Row Prediction(const std::string& id) {
  Row row(kPredictionFields.size(), qo::sqlite::Value());
  for (size_t i = 0; i < row.size(); ++i) row[i] = std::string("v");
  row[0] = id;
  row[7] = 0.5;
  row[13] = row[14] = row[15] = row[16] = qo::sqlite::Value();
  return row;
}

Row Evidence(const std::string& op) {
  Row row(kEvidenceFields.size(), std::string("x"));
  row[0] = int64_t{0};
  row[8] = 1.0;
  row[9] = op;
  return row;
}

void NoCheck(const Row&) {}

TEST(Ledger, OpensCreatesAndReportsDurability) {
  Ledger memory(":memory:");
  SchemaInfo info = memory.Open();
  EXPECT_FALSE(info.durable);
  EXPECT_EQ(info.prediction_columns.size(), kPredictionFields.size() + 1);
  EXPECT_EQ(info.evidence_columns.size(), kEvidenceFields.size() + 2);
  std::string path = ::testing::TempDir() + "ledger_test.db";
  std::remove(path.c_str());
  {
    Ledger file(path);
    EXPECT_TRUE(file.Open().durable);
    file.Put("ns", Prediction("a"));
  }
  Ledger again(path);
  again.Open();
  EXPECT_TRUE(again.Get("ns", "a").has_value());
  EXPECT_FALSE(again.Get("other", "a").has_value());
}

TEST(Ledger, NumbersPerNamespaceAndReplaysOperations) {
  Ledger l(":memory:");
  l.Open();
  l.Put("n1", Prediction("a"));
  l.Put("n1", Prediction("b"));
  l.Put("n2", Prediction("a"));
  EXPECT_EQ(l.Append("n1", "a", Evidence("o1"), NoCheck).seq, 1);
  EXPECT_EQ(l.Append("n1", "b", Evidence("o1"), NoCheck).seq, 2);
  AppendResult replay = l.Append("n1", "a", Evidence("o1"), NoCheck);
  EXPECT_EQ(replay.kind, AppendResult::Kind::kReplayed);
  EXPECT_EQ(replay.seq, 1);
  EXPECT_EQ(l.Append("n2", "a", Evidence("o1"), NoCheck).seq, 1);
  EXPECT_EQ(l.Append("n1", "zz", Evidence("o1"), NoCheck).kind, AppendResult::Kind::kNotFound);
  EXPECT_EQ(l.Evidence("n1", "a").size(), 1u);
  EXPECT_EQ(l.Namespaces(), (std::vector<std::string>{"n1", "n2"}));
}

TEST(Ledger, AbandonAndRollback) {
  Ledger l(":memory:");
  l.Open();
  l.Put("n", Prediction("a"));
  EXPECT_THROW(l.Abandon("n", "a", [](const Row&, const std::vector<Row>&) -> std::string {
    throw std::runtime_error("refused");
  }), std::runtime_error);
  EXPECT_EQ(l.List("n", Filter::kAbandoned).size(), 0u);
  EXPECT_THROW(l.Append("n", "a", Evidence("o"), [](const Row&) { throw std::runtime_error("unreadable"); }),
               std::runtime_error);
  EXPECT_TRUE(l.Evidence("n", "a").empty());
  EXPECT_TRUE(l.Abandon("n", "a", [](const Row&, const std::vector<Row>&) { return std::string("moot"); }));
  EXPECT_FALSE(l.Abandon("n", "zz", [](const Row&, const std::vector<Row>&) { return std::string("x"); }));
  EXPECT_EQ(l.List("n", Filter::kAbandoned).size(), 1u);
  EXPECT_EQ(l.List("n", Filter::kOpen).size(), 0u);
  EXPECT_EQ(l.Append("n", "a", Evidence("o"), NoCheck).kind, AppendResult::Kind::kAbandoned);
}

TEST(Ledger, ConcurrentAppendsFromTwoConnectionsNeverRepeatASeq) {
  std::string path = ::testing::TempDir() + "ledger_race.db";
  std::remove(path.c_str());
  Ledger first(path), second(path);
  first.Open();
  second.Open();
  first.Put("n", Prediction("a"));
  auto run = [](Ledger* l, int base) {
    for (int i = 0; i < 100; ++i) l->Append("n", "a", Evidence("op" + std::to_string(base + i % 60)), NoCheck);
  };
  std::thread t1(run, &first, 0), t2(run, &second, 30);
  t1.join();
  t2.join();
  std::vector<Row> rows = first.Evidence("n", "a");
  ASSERT_EQ(rows.size(), 90u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::get<int64_t>(rows[i][0]), static_cast<int64_t>(i + 1));
}

}  // namespace
}  // namespace qo::prediction
