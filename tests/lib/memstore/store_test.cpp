/*
 * Tests the reading of embedding texts, the two rules for a record's lifetime, and the store's
 * search, scan and migration. Most search tests follow one path: rows made by Row are put under
 * the store's mutex, a plain reference ranking is sorted from negated scores and ids, and the
 * answer of Search must match it position by position. Around that path the tests vary what could
 * upset the store's vector cache and its screening: writes from a second connection, deletes,
 * changes of width, expired best hits and batches. Random data comes from fixed seeds, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/memory/vector.hpp"
#include "lib/memstore/store.hpp"

namespace {

using qo::memstore::Embedding;
using qo::memstore::MemoryStore;
using qo::memstore::RecordRow;
using qo::memstore::Value;

// Rows of an earlier run would change the counts the tests check, so the database is removed
// together with its SQLite -wal and -shm files. The process id separates runs that go on at the
// same time.
std::string TempPath(const char* name) {
  std::string p = ::testing::TempDir() + "memstore_" + std::to_string(getpid()) + "_" + name + ".db";
  std::remove(p.c_str());
  std::remove((p + "-wal").c_str());
  std::remove((p + "-shm").c_str());
  return p;
}

// Builds a full row by column position. The vector goes in twice, as JSON text in position 24 and
// as numbers in embedding; without one, both stay empty. Position 25 takes the time to live in
// seconds, and its default Value() means the row does not expire.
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
    for (std::size_t i = 0; i < emb->size(); ++i) {
      char buf[32];
      // Seventeen significant digits let the text read back to the same double, which the
      // comparisons of cached vectors with the originals need.
      std::snprintf(buf, sizeof buf, "%.17g", (*emb)[i]);
      json += (i ? ", " : "") + std::string(buf);
    }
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
  // "null" is a readable text that yields an empty vector, so ok stays true; an empty result alone
  // does not mean failure.
  EXPECT_TRUE(qo::memstore::ParseEmbedding("null", &ok).empty());
  EXPECT_TRUE(ok);
  qo::memstore::ParseEmbedding("[1, oops]", &ok);
  EXPECT_FALSE(ok);
  qo::memstore::ParseEmbedding("{\"a\": 1}", &ok);
  EXPECT_FALSE(ok);
}

// Vector texts are read bit for bit as the general parser (std::from_chars) reads each number,
// whatever the number of digits, the exponent or the sign.
TEST(ParseEmbedding, NumbersReadAsTheGeneralParserReadsThem) {
  // The fixed texts sit at the edges of exact conversion. 9007199254740993 is 2^53 + 1, which no
  // double holds, so it must round to 9007199254740992; the last two are the largest finite double
  // and the smallest positive one.
  std::vector<std::string> texts = {"0",     "-0",    "-0.0",  "0.1",   "-1.125", "00.5",  "3.0",
                                    "1e-5",  "2.5E3", "-7e+2", "0.3333333333333333",  "123456789012345.6",
                                    "9007199254740992",  "9007199254740993",  "90071992547409931",
                                    "1234567890123456789.5", "0.0000000000000000000001", "0.00000000000000000000001",
                                    "4.35", "1.7976931348623157e308", "5e-324"};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-4.0, 4.0);
  for (int i = 0; i < 2000; ++i) {
    char buf[40];
    // Scales the value by a power of ten from -4 to 4. The cast to int precedes the subtraction
    // because rng() is unsigned and would wrap below zero.
    double x = u(rng) * std::pow(10.0, static_cast<int>(rng() % 9) - 4);
    if (i % 2 == 0) {
      auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;  // shortest form, as Python's repr
      // to_chars writes no terminating zero, so the string is built from the range up to end.
      texts.emplace_back(buf, end);
    } else {
      // Between 0 and 19 decimals are printed, which may round x. The expected number is therefore
      // read from the text below and not taken from x.
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 20), x);
      texts.emplace_back(buf);
    }
  }
  for (const std::string& t : texts) {
    double want = 0.0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), want);
    // The reference itself must have read the whole text and stayed in range, or the comparison
    // would mean nothing.
    ASSERT_TRUE(ec == std::errc() && ptr == t.data() + t.size()) << t;
    bool ok = false;
    // The number appears twice so that it is read once before a comma and once before the closing
    // bracket.
    Embedding got = qo::memstore::ParseEmbedding("[" + t + ", " + t + "]", &ok);
    ASSERT_TRUE(ok) << t;
    ASSERT_EQ(got.size(), 2u) << t;
    // Comparing bytes tells -0.0 from 0.0, which == would call equal.
    EXPECT_EQ(std::memcmp(&got[0], &want, sizeof want), 0) << t << " read as " << got[0] << ", not " << want;
    EXPECT_EQ(std::memcmp(&got[1], &want, sizeof want), 0) << t;
  }
  // ok starts true, so these checks also fail if the parser refuses a text without writing the
  // flag. The texts are an exponent without digits, a lone sign and a second decimal point.
  bool ok = true;
  qo::memstore::ParseEmbedding("[1.5e]", &ok);
  EXPECT_FALSE(ok);
  qo::memstore::ParseEmbedding("[-]", &ok);
  EXPECT_FALSE(ok);
  qo::memstore::ParseEmbedding("[1.2.3]", &ok);
  EXPECT_FALSE(ok);
}

TEST(Expired, NaiveIsLocalAndOffsetIsAnInstant) {
  const qo::memstore::ExpiryNow now = qo::memstore::ExpiryClock();
  // Without a time to live a record does not expire, however old it is.
  EXPECT_FALSE(qo::memstore::Expired(Value(std::string("2024-01-01T00:00:00")), Value(), now));
  EXPECT_TRUE(qo::memstore::Expired(Value(std::string("2024-01-01T00:00:00")), Value(int64_t{60}), now));
  EXPECT_TRUE(qo::memstore::Expired(Value(std::string("2024-01-01T00:00:00+02:00")), Value(int64_t{60}), now));
  EXPECT_FALSE(qo::memstore::Expired(Value(std::string("9999-01-01T00:00:00")), Value(int64_t{60}), now));
  // An unreadable creation time counts as not expired here, even with a time to live; CountedLive
  // decides the same case the other way.
  EXPECT_FALSE(qo::memstore::Expired(Value(std::string("not a date")), Value(int64_t{60}), now));
}

TEST(Expired, NaiveAgesOnTheWallClockAndOffsetOnTheInstant) {
  // A wall clock an hour ahead of the instant (a zone at +01:00): a naive time is aged by the wall
  // reading, a time with an offset by the instant.
  double naive = 0, aware = 0;
  bool wall = false;
  ASSERT_TRUE(qo::memstore::ExpirySeconds("2024-01-01T01:00:00", &naive, &wall));
  EXPECT_TRUE(wall);
  ASSERT_TRUE(qo::memstore::ExpirySeconds("2024-01-01T01:00:00+01:00", &aware, &wall));
  EXPECT_FALSE(wall);
  // The naive text gives 01:00 as it stands, while 01:00 at +01:00 is the instant 00:00 UTC, hence
  // one hour between them.
  EXPECT_EQ(naive - aware, 3600.0);
  // The first member is the instant and the second the wall reading. Both are set 30 s after the
  // creation time on their own clock, so the three texts below are each exactly 30 s old.
  const qo::memstore::ExpiryNow now{aware + 30.0, naive + 30.0};
  for (const char* text : {"2024-01-01T01:00:00", "2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z"}) {
    // Age has to exceed the time to live: 30 s old with 30 allowed is still alive, with 29 allowed
    // it is expired.
    EXPECT_FALSE(qo::memstore::Expired(Value(std::string(text)), Value(int64_t{30}), now)) << text;
    EXPECT_TRUE(qo::memstore::Expired(Value(std::string(text)), Value(int64_t{29}), now)) << text;
  }
}

TEST(CountedLive, AgeAtMostTheTtlAndNoneForAnUndatedRowWithATtl) {
  using qo::memstore::CountedLive;
  const qo::memstore::ExpiryNow now = qo::memstore::ExpiryClock();
  const Value old(std::string("2024-01-01T00:00:00"));
  EXPECT_TRUE(CountedLive(old, Value(), now));
  EXPECT_FALSE(CountedLive(old, Value(int64_t{60}), now));
  EXPECT_TRUE(CountedLive(Value(std::string("9999-01-01T00:00:00")), Value(int64_t{60}), now));
  double created = 0;
  bool wall = false;
  ASSERT_TRUE(qo::memstore::ExpirySeconds("2024-01-01T00:00:00", &created, &wall));
  // The instant is given as 0.0 because a naive time is aged by the wall reading alone.
  EXPECT_TRUE(CountedLive(old, Value(int64_t{60}), {0.0, created + 60.0}));  // exactly ttl seconds old
  EXPECT_FALSE(CountedLive(old, Value(int64_t{60}), {0.0, created + 60.5}));
  // A row whose creation time cannot be read, or is not text at all, counts as live only when it
  // has no time to live.
  for (const Value& undated : {Value(std::string("not a date")), Value(std::string()), Value(), Value(int64_t{5})}) {
    EXPECT_FALSE(CountedLive(undated, Value(int64_t{60}), now));
    EXPECT_TRUE(CountedLive(undated, Value(), now));
  }
}

TEST(MemoryStore, SearchRanksAndFollowsOtherConnections) {
  std::string path = TempPath("search");
  // Two stores on one file stand for two connections. They have separate mutexes, so both are
  // locked for the length of the test.
  MemoryStore a(path, std::nullopt), b(path, std::nullopt);
  std::lock_guard<std::mutex> la(a.mutex()), lb(b.mutex());
  a.Put(Row("t", "x", Embedding{1, 0}), nullptr);
  a.Put(Row("t", "y", Embedding{0.6, 0.8}), nullptr);
  qo::memstore::SearchArgs q;
  // Against this query x scores 1 and y 0.6, so x must come first.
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

// The repair after another connection's commit reads back the changed keys only (its own writes
// and the untouched rows are not read again), deletions included, and a screened search below and
// above the screening threshold keeps the exact ranking.
TEST(MemoryStore, RepairReadsOnlyChangedKeysAndScreeningKeepsTheRanking) {
  std::string path = TempPath("changes");
  MemoryStore a(path, std::nullopt), b(path, std::nullopt);
  std::lock_guard<std::mutex> la(a.mutex()), lb(b.mutex());
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  auto vec = [&] {
    Embedding e(16);
    for (double& x : e) x = g(rng);
    return e;
  };
  {
    qo::sqlite::Connection& c = a.Conn();
    qo::sqlite::Immediate(c, [&] {
      for (int i = 0; i < 3000; ++i) a.Put(Row("t", "r" + std::to_string(i), vec()), nullptr);
    });
  }
  qo::memstore::SearchArgs q;
  q.query = vec();
  q.limit = 10;
  // This search has to come before the writes below: the later count of repaired rows means
  // something only if a cache already exists.
  auto first = a.Search(q);  // builds the cache
  for (int i = 0; i < 20; ++i) a.Put(Row("t", "own" + std::to_string(i), vec()), nullptr);
  // The baseline is taken after the store's own 20 puts and before the other connection writes.
  const int64_t before = a.repaired_rows();
  for (int i = 0; i < 100; ++i) b.Put(Row("t", "r" + std::to_string(i), vec()), nullptr);
  int64_t holders = 0;
  b.Delete("r2999", std::string("t"), &holders);
  auto after = a.Search(q);
  // 100 rewritten rows and one deleted row make 101; the 20 rows the store wrote itself are not
  // read back.
  EXPECT_EQ(a.repaired_rows() - before, 101);
  // 3000 first rows and 20 own rows, less the deleted one. The 100 rewrites replace rows and add
  // none.
  EXPECT_EQ(a.CacheSize(), 3019u);
  // The screened answer equals the exact ranking over every cached vector.
  std::vector<std::pair<double, std::string>> exact;
  // The reference is read with plain SQL and parsed afresh, so a stale cache cannot hide in it.
  qo::sqlite::Rows all = a.Conn().Query("SELECT id, embedding_json FROM memory_records");
  for (const auto& row : all.rows) {
    bool ok;
    Embedding e = qo::memstore::ParseEmbedding(std::get<std::string>(row[1]), &ok);
    // The score is negated so that an ascending sort puts the best first and settles equal scores
    // by ascending id.
    exact.emplace_back(-qo::memory::Cosine(q.query, e), std::get<std::string>(row[0]));
  }
  std::sort(exact.begin(), exact.end());
  int id = after.records.rows.Index("id");
  ASSERT_EQ(after.records.rows.rows.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(std::get<std::string>(after.records.rows.rows[i][id]), exact[i].second);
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
  // The query has width 4 and nothing stored matches, so the outcome names the widths found, in
  // ascending order, and counts both rows as skipped.
  EXPECT_EQ(out.stored_widths, (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(out.skipped, 2);
  EXPECT_FALSE(s.CacheBuilt());  // cap 0: streamed
}

TEST(MemoryStore, MalformedEmbeddingRowIsSkipped) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  s.Put(Row("t", "good", Embedding{1, 0}), nullptr);
  RecordRow bad = Row("t", "bad", std::nullopt);
  // The row is put with cut-off JSON and no parsed vector, so the search has to cope with the text
  // itself: it leaves the row out and counts it.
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
  // The expired row is the newer one. A limit applied newest first, ahead of the expiry check,
  // would spend its single place on this row and return nothing.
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
    // 24 is the length of the text being replaced. If the schema's wording changes, find returns
    // npos and replace throws, so the test cannot go on with the wrong layout.
    sql.replace(sql.find("PRIMARY KEY (tenant, id)"), 24, "PRIMARY KEY (id)");
    c.Execute(sql);
    c.Execute(
        "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at) VALUES ('a', 'c', "
        "'fact', 't1', '2024-01-01T00:00:00', '2024-01-01T00:00:00')");
  }
  MemoryStore s(path, std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  // In SQLite's table_info, pk is a column's place in the primary key counted from 1, and 0 for a
  // column outside it. The migrated key must therefore be tenant first, id second.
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
  // Tenant t1 already has an id "a". Two rows afterwards show that the old row was carried over
  // and that one id can now live under two tenants.
  s.Put(Row("t2", "a", std::nullopt), nullptr);
  EXPECT_EQ(s.Count(std::nullopt), 2);
}

}  // namespace

namespace {

TEST(MemoryStore, ScreenedSearchStaysExactThroughChurn) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  // Mirrors the rows that a query of width 8 can score. A write to the store below has to be
  // repeated here, or the reference ranking drifts from the data.
  std::map<std::string, Embedding> live;
  auto vec = [&](std::size_t dim) {
    Embedding e(dim);
    for (double& x : e) x = u(rng);
    return e;
  };
  // Adding 10000 keeps the number at five digits, so ids sort as text in the same order as their
  // numbers.
  auto key = [](int i) { return "k" + std::to_string(10000 + i); };
  for (int i = 0; i < 3000; ++i) {
    live[key(i)] = vec(8);
    s.Put(Row("t", key(i), live[key(i)]), nullptr);
  }
  qo::memstore::SearchArgs q;
  q.query = vec(8);
  q.limit = 20;
  s.Search(q);  // builds the cache; the writes below maintain it
  for (int i = 0; i < 3000; i += 6) {
    int64_t holders = 0;
    s.Delete(key(i), std::string("t"), &holders);
    live.erase(key(i));
  }
  for (int i = 1; i < 3000; i += 10) {
    // i is odd here and the deleted rows are even, so these puts replace rows that still exist.
    // Rows 1, 21 and 41 get width 5; rows 11, 31 and 51 stay at 8.
    Embedding e = i % 20 == 1 ? vec(5) : vec(8);  // some change width and leave the block
    s.Put(Row("t", key(i), e), nullptr);
    if (e.size() == 8) {
      live[key(i)] = e;
    } else {
      // A row of width 5 cannot be compared with a query of width 8, so it leaves the reference
      // although it is still stored.
      live.erase(key(i));
    }
  }
  for (int trial = 0; trial < 5; ++trial) {
    q.query = vec(8);
    double qn = qo::memory::Norm(q.query);
    std::vector<std::pair<double, std::string>> ref;
    for (auto& [k, e] : live) ref.emplace_back(-qo::memory::ScoreWithNorm(q.query, qn, e, qo::memory::Norm(e)), k);
    std::sort(ref.begin(), ref.end());
    auto out = s.Search(q);
    ASSERT_EQ(out.records.rows.rows.size(), 20u);
    int id = out.records.rows.Index("id");
    for (int r = 0; r < 20; ++r) {
      EXPECT_EQ(std::get<std::string>(out.records.rows.rows[r][id]), ref[r].second) << "rank " << r;
      // The cached vector must be the latest one written for that id; a right order alone would
      // not show a slot that kept old numbers.
      EXPECT_EQ(*out.records.cached[r], live[ref[r].second]);
    }
  }
}

// Wide rows: the screen runs on several pooled parts, each keeping its own best lower bounds; the
// answer (ties between copies of one vector in different parts included) stays the exact ranking,
// with and without a threshold.
TEST(MemoryStore, ScreenSharedOutOverPartsKeepsTheExactRanking) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  std::mt19937 rng(5);
  std::normal_distribution<double> g;
  std::map<std::string, Embedding> live;
  Embedding twin(384);
  for (double& x : twin) x = g(rng);
  for (int i = 0; i < 4000; ++i) {
    Embedding e(384);
    for (double& x : e) x = g(rng);
    // Rows 0, 997, 1994, 2991 and 3988 hold the same vector. Their scores are equal, so only the
    // id can order them.
    if (i % 997 == 0) e = twin;  // copies spread over the parts
    live["k" + std::to_string(10000 + i)] = e;
    s.Put(Row("t", "k" + std::to_string(10000 + i), e), nullptr);
  }
  for (std::optional<double> threshold : {std::optional<double>(), std::optional<double>(0.12)}) {
    qo::memstore::SearchArgs q;
    q.query = twin;
    for (double& x : q.query) x += 0.8 * g(rng);
    q.limit = 12;
    q.threshold = threshold;
    double qn = qo::memory::Norm(q.query);
    std::vector<std::pair<double, std::string>> ref;
    for (auto& [k, e] : live) {
      double score = qo::memory::ScoreWithNorm(q.query, qn, e, qo::memory::Norm(e));
      // The threshold is inclusive: a score equal to it stays in.
      if (!threshold || score >= *threshold) ref.emplace_back(-score, k);
    }
    std::sort(ref.begin(), ref.end());
    auto out = s.Search(q);
    // The threshold may leave fewer than 12 rows, so the expected size is taken from the
    // reference.
    ASSERT_EQ(out.records.rows.rows.size(), std::min<std::size_t>(12, ref.size()));
    int id = out.records.rows.Index("id");
    for (std::size_t r = 0; r < out.records.rows.rows.size(); ++r) {
      EXPECT_EQ(std::get<std::string>(out.records.rows.rows[r][id]), ref[r].second) << "rank " << r;
    }
  }
}

// The screen scores exactly only the rows that can reach the first `limit`; when the best of them
// have expired, the fetch reads on and the rows the screen left out are scored then, so the answer
// is still the exact ranking of the live records.
TEST(MemoryStore, ScreenedSearchReadsPastExpiredBestHits) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  std::mt19937 rng(7);
  std::normal_distribution<double> g;
  Embedding anchor(64);
  for (double& x : anchor) x = g(rng);
  std::map<std::string, Embedding> live;
  for (int i = 0; i < 3000; ++i) {
    Embedding e(64);
    for (double& x : e) x = g(rng);
    const std::string id = "k" + std::to_string(10000 + i);
    if (i % 300 == 0) {  // the ten best rows, all expired
      // A hundredth of random noise on the anchor keeps these rows closest to the query, ahead of
      // the purely random ones.
      for (std::size_t k = 0; k < e.size(); ++k) e[k] = anchor[k] + 0.01 * e[k];
      s.Put(Row("t", id, e, "2024-01-02T00:00:00", Value(int64_t{1})), nullptr);
      continue;
    }
    live[id] = e;
    s.Put(Row("t", id, e), nullptr);
  }
  qo::memstore::SearchArgs q;
  q.query = anchor;
  // Eight is fewer than the ten expired rows, so the first eight hits are all dead and the search
  // has to read further to fill its answer.
  q.limit = 8;
  double qn = qo::memory::Norm(q.query);
  std::vector<std::pair<double, std::string>> ref;
  for (auto& [k, e] : live) ref.emplace_back(-qo::memory::ScoreWithNorm(q.query, qn, e, qo::memory::Norm(e)), k);
  std::sort(ref.begin(), ref.end());
  for (int pass = 0; pass < 2; ++pass) {  // twice: the store keeps its working arrays between searches
    auto out = s.Search(q);
    ASSERT_EQ(out.records.rows.rows.size(), 8u);
    int id = out.records.rows.Index("id");
    for (std::size_t r = 0; r < 8; ++r) {
      EXPECT_EQ(std::get<std::string>(out.records.rows.rows[r][id]), ref[r].second) << "rank " << r;
    }
  }
}

// Searches run as one batch answer each as it is answered alone: those of one width and filters
// share a screening pass (their best hits expired or not), the others are grouped apart, and a
// search that fails (no comparable vector) leaves the rest answered.
TEST(MemoryStore, SearchManyAnswersEachSearchAsAlone) {
  MemoryStore s(":memory:", std::nullopt);
  std::lock_guard<std::mutex> l(s.mutex());
  std::mt19937 rng(9);
  std::normal_distribution<double> g;
  auto vec = [&](std::size_t n) {
    Embedding e(n);
    for (double& x : e) x = g(rng);
    return e;
  };
  Embedding anchor = vec(32);
  const char* owners[] = {"ann", "bob", ""};
  for (int i = 0; i < 3000; ++i) {
    Embedding e = vec(i % 10 == 9 ? 16 : 32);
    const bool expired = i % 250 == 0;  // near the anchor, and expired
    if (expired) {
      // Multiples of 250 never end in 9, so e has the anchor's width of 32 here and the index
      // stays inside both vectors.
      for (std::size_t k = 0; k < e.size(); ++k) e[k] = anchor[k] + 0.01 * e[k];
    }
    Value ttl;
    if (expired) ttl = int64_t{1};
    RecordRow row = Row(i % 3 ? "t" : "u", "k" + std::to_string(10000 + i), e,
                        expired ? "2024-01-02T00:00:00" : "2024-05-01T10:00:00", ttl);
    // i % 3 picks both tenant and owner, so the rows of tenant u belong to "ann" and those of
    // tenant t to the other two owners.
    row.values[10] = std::string(owners[i % 3]);
    s.Put(row, nullptr);
  }
  std::vector<qo::memstore::SearchArgs> batch;
  auto add = [&](Embedding query, std::optional<std::string> tenant, std::optional<std::string> user, int64_t limit,
                 std::optional<double> threshold = std::nullopt) {
    qo::memstore::SearchArgs a;
    a.query = std::move(query);
    a.tenant = std::move(tenant);
    a.user = std::move(user);
    a.limit = limit;
    a.threshold = threshold;
    batch.push_back(std::move(a));
  };
  add(anchor, std::nullopt, std::nullopt, 10);  // reads past the expired best hits
  add(vec(32), std::nullopt, std::nullopt, 10);
  add(vec(32), std::nullopt, std::nullopt, 5, 0.2);
  // Of the twelve expired rows, eight belong to tenant t, as many as this limit, so this search
  // too must read past them.
  add(anchor, std::string("t"), std::nullopt, 8);
  add(vec(32), std::string("t"), std::nullopt, 12);
  add(vec(32), std::string("t"), std::string("ann"), 6);
  add(vec(32), std::string("u"), std::string(""), 6);
  add(vec(16), std::nullopt, std::nullopt, 10);
  add(vec(7), std::nullopt, std::nullopt, 10);      // no comparable vector
  add(Embedding(32, 0.0), std::nullopt, std::nullopt, 10);  // scores every row exactly
  add(vec(32), std::nullopt, std::nullopt, 0);
  add(vec(32), std::string("t"), std::nullopt, 1000);  // too many wanted to screen
  add(vec(32), std::string("nobody"), std::nullopt, 10);
  std::vector<qo::memstore::SearchResult> together = s.SearchMany(batch);
  ASSERT_EQ(together.size(), batch.size());
  for (std::size_t j = 0; j < batch.size(); ++j) {
    // A search without a comparable vector must come back without an error as well; its mismatch
    // is reported inside the outcome.
    ASSERT_FALSE(together[j].error) << j;
    // The single search runs on the same store after the batch, so the two answers are compared
    // over the same rows.
    const qo::memstore::SearchOutcome alone = s.Search(batch[j]);
    const qo::memstore::SearchOutcome& got = together[j].outcome;
    EXPECT_EQ(got.mismatch, alone.mismatch) << j;
    EXPECT_EQ(got.stored_widths, alone.stored_widths) << j;
    EXPECT_EQ(got.skipped, alone.skipped) << j;
    ASSERT_EQ(got.records.rows.rows.size(), alone.records.rows.rows.size()) << j;
    EXPECT_EQ(got.records.cached, alone.records.cached) << j;
    for (std::size_t r = 0; r < got.records.rows.rows.size(); ++r) {
      EXPECT_EQ(got.records.rows.rows[r], alone.records.rows.rows[r]) << j << " rank " << r;
    }
  }
  // The numbers 8, 0 and 10 are places in the order of the add calls above; a search inserted
  // among them shifts these checks.
  EXPECT_TRUE(together[8].outcome.mismatch);
  EXPECT_EQ(together[0].outcome.records.rows.rows.size(), 10u);
  EXPECT_EQ(together[10].outcome.records.rows.rows.size(), 0u);
}

}  // namespace
