/*
 * Checks that MemoryStore::Blend ranks records as a slow, direct calculation does, and that
 * ParseRecordTime sorts creation times into the kinds that scoring depends on. Test records start
 * as Rec values; Row turns them into stored rows, Fill puts them, and Run asks for a blend under
 * the store's mutex. Expected works out the ranking from the scoring functions alone, to be
 * compared with the ids of the answer. Later tests write through two stores on one file, switch
 * ranking modes and try inputs the blend turns down.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lib/memory/scoring.hpp"
#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"
#include "lib/memstore/blend.hpp"
#include "lib/memstore/store.hpp"

namespace {

using qo::memstore::BlendArgs;
using qo::memstore::BlendOutcome;
using qo::memstore::Embedding;
using qo::memstore::LexicalQuery;
using qo::memstore::MemoryStore;
using qo::memstore::RecordRow;
using qo::memstore::TimeOfRecord;
using qo::memstore::Value;

// The process id keeps parallel runs apart. SQLite may leave -wal and -shm files beside a
// database, and an old log must not meet a new file, so the three go together; a failed remove of
// an absent file is ignored.
std::string TempPath(const char* name) {
  std::string p = ::testing::TempDir() + "blend_" + std::to_string(getpid()) + "_" + name + ".db";
  std::remove(p.c_str());
  std::remove((p + "-wal").c_str());
  std::remove((p + "-shm").c_str());
  return p;
}

// Tests fill this by position, so the order of the members matters. Members left out at the end
// keep their defaults, version 1 among them.
struct Rec {
  std::string tenant, id, content, created, type = "fact";
  std::optional<std::string> user;
  std::optional<Embedding> emb;
  double importance = 0.0;
  int64_t version = 1;
};

RecordRow Row(const Rec& r) {
  RecordRow row;
  // Positions not set below keep the default Value(). The numbers are column positions and must
  // follow the store's column order.
  row.values.assign(35, Value());
  row.values[0] = r.id;
  row.values[1] = r.content;
  row.values[2] = r.type;
  row.values[3] = r.tenant;
  row.values[4] = r.version;
  row.values[5] = std::string("{}");
  row.values[6] = r.created;
  row.values[7] = r.created;
  if (r.user) row.values[10] = *r.user;
  row.values[21] = r.importance;
  if (r.emb) {
    std::string json = "[";
    for (std::size_t i = 0; i < r.emb->size(); ++i) {
      char buf[32];
      // Seventeen significant digits bring a double back unchanged when the text is read: 0.1 is
      // written as 0.10000000000000001. The longest such text has 24 characters, so 32 bytes are
      // enough.
      std::snprintf(buf, sizeof buf, "%.17g", (*r.emb)[i]);
      json += (i ? ", " : "") + std::string(buf);
    }
    row.values[24] = json + "]";
  }
  row.embedding = r.emb;
  return row;
}

LexicalQuery Query(const std::string& text) {
  LexicalQuery q;
  q.text = text;
  q.types["fact"] = qo::memstore::TypeScoring{qo::memstore::TypeScoring::kNumber, 365.0, 1.2};
  q.types["event"] = qo::memstore::TypeScoring{qo::memstore::TypeScoring::kNumber, 30.0, 1.0};
  // A fixed clock keeps the recency ages the same on whatever day the tests run.
  q.now_wall = qo::memstore::WallSeconds(2025, 6, 1, 12, 0, 0, 0);
  q.lifecycles = {"created", "updated"};
  return q;
}

// The expected ranking, computed the plain way: fit on the candidates, composite, cosine, blend,
// stable sort by descending total over the find order, cut.
std::vector<std::string> Expected(const std::vector<Rec>& all, const std::string& tenant, const LexicalQuery& q,
                                  const Embedding& query, double w, std::size_t k) {
  // The tenant filter comes first because the keyword weights are fitted on these contents;
  // another tenant's texts would shift them.
  std::vector<Rec> c;
  for (const Rec& r : all) {
    if (r.tenant == tenant) c.push_back(r);
  }
  // The find order compares the raw text, not the instant, so 2025-05-20T10:00:00+02:00 precedes
  // 2025-05-20T10:00:00. Equal texts go by id.
  std::stable_sort(c.begin(), c.end(), [](const Rec& a, const Rec& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.id < b.id;
  });
  std::vector<std::string> contents;
  std::vector<std::optional<std::string>> keys;
  for (const Rec& r : c) {
    contents.push_back(r.content);
    keys.push_back(r.id);
  }
  qo::memory::KeywordIndex index;
  index.Fit(contents, keys, false);
  qo::memory::QueryWeights qw = qo::memory::WeighQuery(index, qo::memory::DistinctInOrder(qo::memory::Tokenize(q.text)));
  std::vector<double> totals;
  for (std::size_t i = 0; i < c.size(); ++i) {
    double kw = qw.tokens.empty() ? 0.0 : qo::memory::OverlapScore(qw, qo::memory::TermCounts(qw, index.At(i), false));
    const auto& ts = q.types.at(c[i].type);
    TimeOfRecord t = qo::memstore::ParseRecordTime(c[i].created);
    // Age is taken in days on the wall clock: from 2025-05-30T10:00:00 to the fixed now it is
    // 180000 s, or 2.083 days. A time that cannot be placed gets 0.5 instead.
    const bool dated = t.kind == TimeOfRecord::kNaive || (t.kind == TimeOfRecord::kAware && t.keyed);
    double r = dated ? qo::memory::RecencyDecay((q.now_wall - t.wall) / 86400.0, ts.half_life) : 0.5;
    double composite = qo::memory::CompositeTotal(q.weights, 0, 0, kw, r, c[i].importance, ts.boost);
    double cos = c[i].emb ? qo::memory::Cosine(query, *c[i].emb) : 0.0;
    // The weight is not limited to 0..1: with w = -0.3 the total is 1.3 times the composite less
    // 0.3 times the cosine. A record without a vector stays in, with cosine 0.
    totals.push_back((1.0 - w) * composite + w * cos);
  }
  std::vector<std::size_t> order(c.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices leaves c in its find order, and the stable sort keeps equal totals in that
  // order; an unstable one could swap tied records.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return -totals[a] < -totals[b]; });
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::min(k, order.size()); ++i) ids.push_back(c[order[i]].id);
  return ids;
}

std::vector<std::string> Ids(const BlendOutcome& out) {
  std::vector<std::string> ids;
  int col = out.records.rows.Index("id");
  for (const auto& row : out.records.rows.rows) ids.push_back(std::get<std::string>(row[col]));
  return ids;
}

TEST(ParseRecordTime, KindsOfTheReadForms) {
  TimeOfRecord t = qo::memstore::ParseRecordTime("2024-02-29T13:45:10.250000");
  EXPECT_EQ(t.kind, TimeOfRecord::kNaive);
  EXPECT_EQ(t.wall, qo::memstore::WallSeconds(2024, 2, 29, 13, 45, 10, 250000));
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-02-29T13:45:10.25").wall, t.wall);
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-02-29").kind, TimeOfRecord::kNaive);
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-02-29 01:02:03").kind, TimeOfRecord::kNaive);
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-01-01T00:00").kind, TimeOfRecord::kNaive);
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-02-29T01:02:03+05:30").kind, TimeOfRecord::kAware);
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-02-29T01:02:03.000001-00:00:30").kind, TimeOfRecord::kAware);
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-01-01T00:00:00Z").kind, TimeOfRecord::kAware);
  EXPECT_EQ(qo::memstore::ParseRecordTime("0001-01-01T00:00:00").kind, TimeOfRecord::kMinimum);
  EXPECT_EQ(qo::memstore::ParseRecordTime("0001-01-01").kind, TimeOfRecord::kMinimum);
  // Refused in turn: 29 February outside a leap year, month 13, hour 24, a date without dashes, an
  // offset of a whole day, an offset with fractional seconds, a word and an empty text.
  for (const char* other : {"2023-02-29T00:00:00", "2024-13-01", "2024-01-01T24:00:00", "20240101",
                            "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+05:30:15.5", "yesterday", ""}) {
    EXPECT_EQ(qo::memstore::ParseRecordTime(other).kind, TimeOfRecord::kOther) << other;
  }
}

TEST(ParseRecordTime, AZonedTimeHasTheWallClockOfItsLocalTime) {
  const char* zone = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned; after that,
  // zone serves only as a test for null.
  std::string saved = zone != nullptr ? zone : "";
  // The POSIX rule needs no zone database: five hours behind UTC, with summer time from the second
  // Sunday of March to the first Sunday of November. tzset makes the C library read it.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  // 01:02:03.25 at +05:30 is 19:32:03.25 UTC the day before, 14:32:03.25 in New York's winter.
  TimeOfRecord zoned = qo::memstore::ParseRecordTime("2024-02-29T01:02:03.25+05:30");
  EXPECT_TRUE(zoned.keyed);
  EXPECT_EQ(zoned.wall, qo::memstore::ParseRecordTime("2024-02-28T14:32:03.25").wall);
  EXPECT_EQ(zoned.key, qo::memstore::ParseRecordTime("2024-02-28T14:32:03.25").key);
  // Summer time: four hours behind UTC.
  EXPECT_EQ(qo::memstore::ParseRecordTime("2024-07-01T12:00:00Z").wall,
            qo::memstore::ParseRecordTime("2024-07-01T08:00:00").wall);
  // An instant before year 1 has no local time.
  EXPECT_FALSE(qo::memstore::ParseRecordTime("0001-01-01T01:00:00+05:00").keyed);
  // An unset TZ and an empty one are different states, so they are restored differently. The
  // checks above are EXPECTs, so a failing one still reaches this point.
  if (zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

class BlendTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves only this function when a put fails; the calling test goes on.
  void Fill(MemoryStore& s, const std::vector<Rec>& recs) {
    std::lock_guard<std::mutex> lock(s.mutex());
    for (const Rec& r : recs) {
      std::string error;
      ASSERT_TRUE(s.Put(Row(r), &error)) << error;
    }
  }
  // Callers must not hold the store's mutex: Run locks it itself, and one thread cannot lock a
  // std::mutex twice. The arguments hold a pointer to q, which has to live until Blend returns.
  BlendOutcome Run(MemoryStore& s, const std::string& tenant, const LexicalQuery& q, const Embedding& query, double w,
                   std::size_t k) {
    BlendArgs a;
    a.scan.tenant = tenant;
    a.search = true;
    a.search_tenant = tenant;
    a.query = query;
    a.lexical = &q;
    a.semantic_weight = w;
    a.k = k;
    std::lock_guard<std::mutex> lock(s.mutex());
    return s.Blend(a);
  }
};

TEST_F(BlendTest, RanksLikeThePlainComputationWithTiesAndScreening) {
  std::mt19937 rng(11);
  const char* words[] = {"cat", "dog", "fish", "bird", "tree", "rain"};
  std::vector<Rec> recs;
  for (int i = 0; i < 3000; ++i) {
    Rec r;
    r.tenant = i % 3 == 0 ? "other" : "t";
    char id[16];
    // Two neighbouring i share an id. Rows 6 and 7 are both r00003 but of different tenants, so
    // both stay; rows 10 and 11 are both r00005 of tenant t, so the later put replaces the
    // earlier.
    std::snprintf(id, sizeof id, "r%05d", i / 2);
    r.id = id;
    // One to three words: the limit is drawn anew at each test of the condition, so changing this
    // loop changes the random data that follows.
    for (int j = 0; j < 1 + static_cast<int>(rng() % 3); ++j) r.content += std::string(j ? " " : "") + words[rng() % 6];
    r.created = std::string("2025-05-") + (rng() % 2 ? "20" : "30") + "T10:00:00";
    if (i % 7 == 0) r.created += "+02:00";
    r.type = i % 5 == 0 ? "event" : "fact";
    r.importance = (rng() % 3) * 0.25;
    if (i % 9 != 0) {
      Embedding e(8);
      // The cast to int comes before the subtraction because rng() is unsigned: 0 - 2 would wrap
      // to a huge number instead of giving -2.
      for (double& x : e) x = static_cast<double>(static_cast<int>(rng() % 5) - 2);  // few distinct vectors
      r.emb = e;
    }
    recs.push_back(r);
  }
  // Later puts of the same key replace earlier ones.
  std::vector<Rec> last;
  {
    std::map<std::pair<std::string, std::string>, Rec> by_key;
    // Assignment overwrites, so the last record of a key wins, as with the puts. Expected sorts
    // again, so the map's own order has no effect.
    for (const Rec& r : recs) by_key[{r.tenant, r.id}] = r;
    for (auto& [key, r] : by_key) last.push_back(r);
  }
  std::string path = TempPath("rank");
  MemoryStore s(path, std::nullopt);
  Fill(s, recs);
  Embedding query = {1, -2, 0, 1, 2, 0, -1, 1};
  // The cases include an empty text, a negative weight and a k of 5000, more than the 1500 records
  // tenant t ends up with.
  for (auto [text, w, k] : {std::tuple{"cat dog", 0.5, 10}, std::tuple{"fish", 0.9, 25}, std::tuple{"", 0.2, 5},
                            std::tuple{"rain tree bird", -0.3, 40}, std::tuple{"cat", 0.5, 5000}}) {
    LexicalQuery q = Query(text);
    BlendOutcome out = Run(s, "t", q, query, w, static_cast<std::size_t>(k));
    ASSERT_EQ(out.status, BlendOutcome::kServed) << out.declined;
    EXPECT_EQ(Ids(out), Expected(last, "t", q, query, w, static_cast<std::size_t>(k))) << text;
    for (std::size_t i = 1; i < out.hits.size(); ++i) EXPECT_GE(out.hits[i - 1].total, out.hits[i].total);
  }
  EXPECT_EQ(s.blends_served(), 5);
}

TEST_F(BlendTest, FollowsWritesOfItsOwnAndOfOtherConnections) {
  std::string path = TempPath("writes");
  MemoryStore s(path, std::nullopt), other(path, std::nullopt);
  std::vector<Rec> recs = {{"t", "a", "cat", "2025-05-01T00:00:00", "fact", "u", Embedding{1, 0}, 0.0},
                           {"t", "b", "dog", "2025-05-02T00:00:00", "fact", "u", Embedding{0, 1}, 0.0},
                           {"u", "a", "cat cat", "2025-05-03T00:00:00", "fact", "u", Embedding{1, 0}, 0.0}};
  Fill(s, recs);
  LexicalQuery q = Query("cat");
  EXPECT_EQ(Ids(Run(s, "t", q, {1, 0}, 0.5, 10)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.LexiconBuilt());
  // Another connection's write (a new version, as writers stamp it): the store's caches catch up
  // before ranking.
  Fill(other, {{"t", "b", "cat", "2025-05-02T00:00:00", "fact", "u", Embedding{1, 0}, 0.0, 2}});
  // b now equals a in text and vector and is a day newer, so it moves ahead.
  EXPECT_EQ(Ids(Run(s, "t", q, {1, 0}, 0.5, 10)), (std::vector<std::string>{"b", "a"}));
  // Its own writes and deletes.
  Fill(s, {{"t", "c", "cat cat", "2025-05-04T00:00:00", "fact", "u", Embedding{1, 0}, 0.9}});
  EXPECT_EQ(Ids(Run(s, "t", q, {1, 0}, 0.5, 10)), (std::vector<std::string>{"c", "b", "a"}));
  {
    // The block releases the lock before Run takes the same mutex again.
    std::lock_guard<std::mutex> lock(s.mutex());
    int64_t holders = 0;
    EXPECT_EQ(s.Delete("b", std::string("t"), &holders), qo::memstore::DeleteResult::kDeleted);
  }
  EXPECT_EQ(Ids(Run(s, "t", q, {1, 0}, 0.5, 10)), (std::vector<std::string>{"c", "a"}));
  // Another tenant's records never enter.
  EXPECT_EQ(Ids(Run(s, "u", q, {1, 0}, 0.5, 10)), (std::vector<std::string>{"a"}));
}

TEST_F(BlendTest, KeywordRankingBreaksTiesByLocalTimeAndFusionSumsReciprocalRanks) {
  std::string path = TempPath("modes");
  MemoryStore s(path, std::nullopt);
  // Equal contents and types: equal composite scores, the times all in the future (recency 1.0).
  Fill(s, {{"t", "late", "cat", "2030-01-01T10:00:00+00:00", "fact", std::nullopt, Embedding{0, 1}, 0.0},
           {"t", "early", "cat", "2030-01-01T09:00:00+00:00", "fact", std::nullopt, Embedding{1, 0}, 0.0},
           {"t", "same", "cat", "2030-01-01T11:00:00+02:00", "fact", std::nullopt, Embedding{1, 1}, 0.0},
           {"t", "none", "dog", "2030-01-01T08:00:00", "fact", std::nullopt, std::nullopt, 0.0}});
  LexicalQuery q = Query("cat");
  BlendArgs keyword;
  keyword.scan.tenant = std::string("t");
  keyword.keyword_only = true;
  keyword.lexical = &q;
  keyword.k = 10;
  BlendOutcome out;
  {
    std::lock_guard<std::mutex> lock(s.mutex());
    out = s.Blend(keyword);
  }
  ASSERT_EQ(out.status, BlendOutcome::kServed) << out.declined;
  // 09:00Z and 11:00+02:00 name one instant: the find order (created_at text descending) decides.
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"same", "early", "late", "none"}));

  BlendArgs fusion = keyword;
  fusion.keyword_only = false;
  fusion.fusion = true;
  // With rrf_k = 1 a rank r adds 1 / (1 + r), so first place is worth 1/2 and third place 1/4.
  fusion.rrf_k = 1.0;
  fusion.search = true;
  fusion.search_tenant = std::string("t");
  fusion.search_limit = 2;
  fusion.query = {1, 0};
  {
    std::lock_guard<std::mutex> lock(s.mutex());
    out = s.Blend(fusion);
  }
  ASSERT_EQ(out.status, BlendOutcome::kServed) << out.declined;
  // Keyword ranks (cat records by composite, find order among equals): same 1, late 2, early 3.
  // Search ranks (cosine, then id): early 1 (1.0), same 2 (0.707); late is third and cut.
  // same 1/2 + 1/3, early 1/4 + 1/2, late 1/3, none nothing.
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"same", "early", "late", "none"}));
  EXPECT_EQ(out.hits[0].total, 1.0 / 2 + 1.0 / 3);
  EXPECT_EQ(out.hits[0].keyword_rank, 1.0);
  EXPECT_EQ(out.hits[0].semantic_rank, 2.0);
  EXPECT_EQ(out.hits[1].total, 1.0 / 4 + 1.0 / 2);
  EXPECT_EQ(out.hits[3].total, 0.0);
}

TEST_F(BlendTest, DeclinesFormsItDoesNotReproduceAndReportsWidthMismatch) {
  std::string path = TempPath("decline");
  MemoryStore s(path, std::nullopt);
  // Each tenant holds one obstacle, so a blend meets them one at a time: a week date, a type
  // without a profile, and a vector of width 3 against a query of width 2.
  Fill(s, {{"t", "a", "cat", "2025-W18-4", "fact", std::nullopt, Embedding{1, 0}, 0.0},
           {"v", "a", "cat", "2025-05-01T00:00:00", "mystery", std::nullopt, Embedding{1, 0}, 0.0},
           {"w", "a", "cat", "2025-05-01T00:00:00", "fact", std::nullopt, Embedding{1, 0, 0}, 0.0}});
  LexicalQuery q = Query("cat");
  EXPECT_EQ(Run(s, "t", q, {1, 0}, 0.5, 10).status, BlendOutcome::kDeclined);  // a time form
  EXPECT_EQ(Run(s, "v", q, {1, 0}, 0.5, 10).status, BlendOutcome::kDeclined);  // a type without a profile
  BlendOutcome mismatch = Run(s, "w", q, {1, 0}, 0.5, 10);
  EXPECT_EQ(mismatch.status, BlendOutcome::kMismatch);
  EXPECT_EQ(mismatch.stored_widths, (std::vector<int64_t>{3}));
  EXPECT_EQ(mismatch.skipped, 1);
  // Neither a declined blend nor a mismatched one counts as served.
  EXPECT_EQ(s.blends_served(), 0);
}

}  // namespace
