#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/memstore/store.hpp"

namespace {

using qo::memstore::Embedding;
using qo::memstore::MemoryStore;
using qo::memstore::RecordRow;
using qo::memstore::Value;

std::string TempPath(const char* name) {
  std::string p = ::testing::TempDir() + "memstore_" + std::to_string(getpid()) + "_" + name + ".db";
  std::remove(p.c_str());
  std::remove((p + "-wal").c_str());
  std::remove((p + "-shm").c_str());
  return p;
}

RecordRow Row(const std::string& tenant, const std::string& id, std::optional<Embedding> emb,
              const std::string& created = "2024-05-01T10:00:00", Value ttl = Value()) {
  RecordRow r;
  r.values.assign(35, Value());
  r.values[0] = id;
  r.values[1] = "content " + id;
  r.values[2] = std::string("fact");
  r.values[3] = tenant;
  r.values[4] = int64_t{1};
  r.values[5] = std::string("{}");
  r.values[6] = created;
  r.values[7] = created;
  r.values[10] = std::string("");
  if (emb) {
    std::string json = "[";
    for (std::size_t i = 0; i < emb->size(); ++i) json += (i ? ", " : "") + std::to_string((*emb)[i]);
    r.values[24] = json + "]";
  }
  r.values[25] = ttl;
  r.embedding = emb;
  return r;
}

TEST(ParseEmbedding, ReadsArraysAndRefusesOtherText) {
  bool ok;
  EXPECT_EQ(qo::memstore::ParseEmbedding("[1.5, -2, 3e2]", &ok), (Embedding{1.5, -2, 300}));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(qo::memstore::ParseEmbedding("null", &ok).empty());
  EXPECT_TRUE(ok);
  qo::memstore::ParseEmbedding("[1, oops]", &ok);
  EXPECT_FALSE(ok);
  qo::memstore::ParseEmbedding("{\"a\": 1}", &ok);
  EXPECT_FALSE(ok);
}

TEST(Expired, NaiveIsLocalAndOffsetIsAnInstant) {
  double now = qo::memstore::NowSeconds();
  EXPECT_FALSE(qo::memstore::Expired(Value(std::string("2024-01-01T00:00:00")), Value(), now));
  EXPECT_TRUE(qo::memstore::Expired(Value(std::string("2024-01-01T00:00:00")), Value(int64_t{60}), now));
  EXPECT_TRUE(qo::memstore::Expired(Value(std::string("2024-01-01T00:00:00+02:00")), Value(int64_t{60}), now));
  EXPECT_FALSE(qo::memstore::Expired(Value(std::string("9999-01-01T00:00:00")), Value(int64_t{60}), now));
  EXPECT_FALSE(qo::memstore::Expired(Value(std::string("not a date")), Value(int64_t{60}), now));
}

TEST(MemoryStore, SearchRanksAndFollowsOtherConnections) {
  std::string path = TempPath("search");
  MemoryStore a(path, std::nullopt), b(path, std::nullopt);
  std::lock_guard<std::mutex> la(a.mutex()), lb(b.mutex());
  a.Put(Row("t", "x", Embedding{1, 0}), nullptr);
  a.Put(Row("t", "y", Embedding{0.6, 0.8}), nullptr);
  qo::memstore::SearchArgs q;
  q.query = {1, 0};
  auto out = a.Search(q);
  ASSERT_EQ(out.records.rows.rows.size(), 2u);
  int id = out.records.rows.Index("id");
  EXPECT_EQ(std::get<std::string>(out.records.rows.rows[0][id]), "x");
  EXPECT_TRUE(a.CacheBuilt());
  // Another connection writes a better vector: the next search repairs the cache.
  b.Put(Row("t", "z", Embedding{2, 0.001}), nullptr);
  out = a.Search(q);
  EXPECT_EQ(out.records.rows.rows.size(), 3u);
  EXPECT_EQ(a.CacheSize(), 3u);
  EXPECT_EQ(a.repairs(), 1);
}

TEST(MemoryStore, DimensionMismatchAndCap) {
  MemoryStore s(":memory:", int64_t{0});
  std::lock_guard<std::mutex> l(s.mutex());
  s.Put(Row("t", "a", Embedding{1, 2, 3}), nullptr);
  s.Put(Row("t", "b", Embedding{1, 2, 3, 4, 5}), nullptr);
  qo::memstore::SearchArgs q;
  q.query = {1, 0, 0, 0};
  auto out = s.Search(q);
  EXPECT_TRUE(out.mismatch);
  EXPECT_EQ(out.stored_widths, (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(out.skipped, 2);
  EXPECT_FALSE(s.CacheBuilt());  // cap 0: streamed
}

TEST(MemoryStore, MalformedEmbeddingRowIsSkipped) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  s.Put(Row("t", "good", Embedding{1, 0}), nullptr);
  RecordRow bad = Row("t", "bad", std::nullopt);
  bad.values[24] = std::string("[1, ");
  s.Put(bad, nullptr);
  qo::memstore::SearchArgs q;
  q.query = {1, 0};
  auto out = s.Search(q);
  EXPECT_EQ(out.records.rows.rows.size(), 1u);
  EXPECT_EQ(s.TakeMalformed(), 1);
}

TEST(MemoryStore, LimitCountsLiveRecords) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  s.Put(Row("t", "old", std::nullopt, "2024-01-01T00:00:00"), nullptr);
  s.Put(Row("t", "expired", std::nullopt, "2024-01-02T00:00:00", Value(int64_t{1})), nullptr);
  qo::memstore::ScanArgs a;
  a.limit = 1;
  auto f = s.Scan(a);
  ASSERT_EQ(f.rows.rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(f.rows.rows[0][f.rows.Index("id")]), "old");
}

TEST(MemoryStore, MigratesTheLayoutKeyedById) {
  std::string path = TempPath("migrate");
  {
    qo::memstore::Connection c(path);
    std::string sql = qo::memstore::kCreateRecordsSql;
    sql.replace(sql.find("PRIMARY KEY (tenant, id)"), 24, "PRIMARY KEY (id)");
    c.Execute(sql);
    c.Execute(
        "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at) VALUES ('a', 'c', "
        "'fact', 't1', '2024-01-01T00:00:00', '2024-01-01T00:00:00')");
  }
  MemoryStore s(path, std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  auto info = s.Conn().Query("PRAGMA table_info(memory_records)");
  int pk = info.Index("pk"), name = info.Index("name");
  for (auto& row : info.rows) {
    if (std::get<std::string>(row[name]) == "tenant") {
      EXPECT_EQ(std::get<int64_t>(row[pk]), 1);
    }
    if (std::get<std::string>(row[name]) == "id") {
      EXPECT_EQ(std::get<int64_t>(row[pk]), 2);
    }
  }
  s.Put(Row("t2", "a", std::nullopt), nullptr);
  EXPECT_EQ(s.Count(std::nullopt), 2);
}

}  // namespace
