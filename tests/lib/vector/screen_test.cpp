#include "lib/vector/screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "lib/vector/internal.hpp"

namespace qo::vector {
namespace {

double Norm(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// A matrix of rows with their codes, ratios and kinds, cut into segments of `segment_rows` rows
// (the last one shorter), as the stores keep them.
struct Table {
  std::size_t dim;
  std::vector<std::vector<double>> rows;
  std::vector<double> norms;
  std::vector<int8_t> codes;
  std::vector<double> ratios;
  std::vector<uint8_t> kinds;

  explicit Table(std::size_t d) : dim(d) {}

  void Add(std::vector<double> v, bool exact_only = false) {
    const std::size_t r = rows.size();
    norms.push_back(Norm(v));
    codes.resize((r + 1) * dim);
    ratios.push_back(EncodeRow(v, norms.back(), codes.data() + r * dim));
    bool screenable = true;
    for (double x : v) screenable = screenable && Screenable(x);
    kinds.push_back(norms.back() == 0.0 ? kSkip : exact_only || !screenable ? kExact : kScreened);
    rows.push_back(std::move(v));
  }

  std::vector<Segment> Segments(std::size_t segment_rows) const {
    std::vector<Segment> out;
    for (std::size_t b = 0; b < rows.size(); b += segment_rows) {
      const std::size_t n = std::min(segment_rows, rows.size() - b);
      out.push_back({{codes.data() + b * dim, ratios.data() + b, n, dim}, kinds.data() + b});
    }
    return out;
  }

  // The exact score of a row: the dot product over the query's length.
  double Exact(const std::vector<double>& q, double qnorm, std::size_t r) const {
    double dot = 0;
    for (std::size_t i = 0; i < q.size() && i < dim; ++i) dot += q[i] * rows[r][i];
    return dot / (qnorm * norms[r]);
  }

  // The brute-force answer: every candidate row scored, ordered, cut to `limit`.
  std::vector<Scored> Best(const std::vector<double>& q, std::size_t limit) const {
    std::vector<Scored> all;
    const double qnorm = Norm(q);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (kinds[r] != kSkip) all.push_back({r, Exact(q, qnorm, r)});
    }
    OrderHits(all, limit);
    return all;
  }
};

// Rows of a few kinds: random ones, exact copies of a few (ties), near copies of an anchor, zero rows,
// rows only the exact score takes, and rows the codes cannot bound.
Table MakeTable(std::size_t n, std::size_t dim, const std::vector<double>& anchor, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> gauss;
  Table t(dim);
  std::vector<std::vector<double>> repeated(5, std::vector<double>(dim));
  for (auto& v : repeated) {
    for (double& x : v) x = gauss(rng);
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> v(dim);
    if (i % 9 == 0) {
      v = repeated[i % repeated.size()];
    } else if (i % 11 == 0) {
      for (std::size_t k = 0; k < dim; ++k) v[k] = anchor[k] + 1e-7 * gauss(rng);
    } else if (i % 13 == 0) {
      v = anchor;
    } else {
      for (double& x : v) x = gauss(rng);
    }
    if (i % 101 == 0) v.assign(dim, 0.0);
    if (i % 211 == 0) v[0] = 1e40;  // beyond what the codes bound
    t.Add(std::move(v), i % 307 == 0);
  }
  return t;
}

std::vector<Scored> Screen1(const Table& t, const std::vector<double>& q, std::size_t limit, std::size_t segment_rows,
                            std::size_t* left_out = nullptr) {
  const double qnorm = Norm(q);
  std::vector<double> head(q.begin(), q.begin() + std::min(q.size(), t.dim));
  std::optional<QueryCode> code;
  if (QueryScreenable(q, qnorm)) code.emplace(head, qnorm);
  ScreenQuery sq{code ? &*code : nullptr, limit};
  auto segments = t.Segments(segment_rows);
  auto exact = [&](std::size_t, std::span<const std::size_t> positions, double* out) {
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = t.Exact(q, qnorm, positions[i]);
  };
  std::vector<Screened> found = Search({&sq, 1}, segments, exact);
  if (left_out != nullptr) *left_out = found[0].left_out;
  OrderHits(found[0].hits, limit);
  return found[0].hits;
}

void ExpectSame(const std::vector<Scored>& got, const std::vector<Scored>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].position, want[i].position) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;  // to the bit
  }
}

TEST(IntDots, EveryFormIsExact) {
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int> q16(-32767, 32767), r8(-127, 127);
  using internal::DotForm;
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 384u, 4097u, 8193u, 20000u}) {
    // Rows past `count` are there to be fetched ahead, never read into a product.
    const std::size_t stride = n + 5, count = 7, after = 9;
    std::vector<int16_t> q(n);
    std::vector<int8_t> rows((count + after) * stride);
    for (int extreme = 0; extreme < 2; ++extreme) {
      // Extremes make every partial sum as large as it gets: the runs must flush before 32 bits.
      for (auto& x : q) x = extreme ? 32767 : static_cast<int16_t>(q16(rng));
      for (auto& x : rows) x = extreme ? 127 : static_cast<int8_t>(r8(rng));
      std::vector<int64_t> want(count);
      for (std::size_t r = 0; r < count; ++r) {
        int64_t s = 0;
        for (std::size_t i = 0; i < n; ++i) s += int64_t{q[i]} * rows[r * stride + i];
        want[r] = s;
      }
      for (DotForm form : {DotForm::kPortable, DotForm::kAvx2, DotForm::kAvx512}) {
        if (!internal::HasDotForm(form)) continue;
        for (std::size_t readable : {std::size_t{0}, after}) {
          std::vector<int64_t> got(count, -1);
          internal::IntDotsWith(form, q.data(), rows.data(), count, stride, n, got.data(), readable);
          EXPECT_EQ(got, want) << "form " << static_cast<int>(form) << " n " << n << " readable " << readable;
        }
      }
      EXPECT_EQ(IntDot(q.data(), rows.data() + stride, n), want[1]);
    }
  }
}

// A query's split codes in every form give the exact dot products: the form that multiplies bytes
// (the row's bias and the two bytes of each code taken back out) agrees with the plain sum at every
// length, tails and rows too long for its 32-bit sums included, and at the extremes of both codes.
TEST(IntDots, EveryFormOfAQuerysSplitCodesIsExact) {
  std::mt19937_64 rng(3);
  const int most = internal::kSplitCodeMax;
  std::uniform_int_distribution<int> q16(-most, most), r8(-127, 127);
  using internal::DotForm;
  for (std::size_t n : {0u, 1u, 31u, 63u, 64u, 65u, 127u, 383u, 384u, 1000u, 65536u, 65537u}) {
    const std::size_t stride = n + 3, count = 6, after = 5;
    std::vector<int16_t> codes(n);
    std::vector<int8_t> high(n), low(n), rows((count + after) * stride);
    for (int extreme = 0; extreme < 4; ++extreme) {
      for (auto& x : codes) x = static_cast<int16_t>(extreme == 1 ? most : extreme == 2 ? -most : q16(rng));
      for (auto& x : rows) x = static_cast<int8_t>(extreme == 1 || extreme == 2 ? 127 : extreme == 3 ? -127 : r8(rng));
      const internal::QueryForms forms = internal::SplitCodes(codes.data(), n, high.data(), low.data());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(256 * high[i] + low[i], codes[i]);
      std::vector<int64_t> want(count);
      for (std::size_t r = 0; r < count; ++r) {
        int64_t s = 0;
        for (std::size_t i = 0; i < n; ++i) s += int64_t{codes[i]} * rows[r * stride + i];
        want[r] = s;
      }
      for (DotForm form : {DotForm::kPortable, DotForm::kAvx2, DotForm::kAvx512, DotForm::kAvx512Bytes}) {
        if (!internal::HasDotForm(form)) continue;
        for (std::size_t readable : {std::size_t{0}, after}) {
          std::vector<int64_t> got(count, -1);
          internal::IntDotsWith(form, forms, rows.data(), count, stride, n, got.data(), readable);
          EXPECT_EQ(got, want) << "form " << static_cast<int>(form) << " n " << n << " extreme " << extreme;
        }
      }
    }
  }
}

// The upper bounds of a sub-block, taken eight at a time where the processor can, are the portable
// form's to the bit: the same rows reach the cut and the floor, with the same bounds.
TEST(UpperBounds, EveryFormGivesThePortableBounds) {
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<int64_t> dot(-(int64_t{1} << 40), int64_t{1} << 40);
  std::uniform_real_distribution<double> ratio(0.0, 0.01), unit(-1.0, 1.0);
  for (std::size_t count : {1u, 7u, 8u, 9u, 63u, 64u}) {
    for (int round = 0; round < 50; ++round) {
      std::vector<int64_t> dots(64);
      std::vector<double> ratios(64);
      for (auto& d : dots) d = dot(rng);
      for (auto& r : ratios) r = ratio(rng);
      const uint64_t screened = rng();
      const double k = 1e-12 * (1 + unit(rng)), c1 = unit(rng) + 1.5, c2 = 1e-4 * (1 + unit(rng));
      const double cut = round % 5 == 0 ? -std::numeric_limits<double>::infinity() : 0.3 * unit(rng);
      const double floor = round % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.5 * unit(rng);
      std::vector<double> got(64, -7.0), want(64, -7.0);
      std::size_t got_floor = 0, want_floor = 0;
      const uint64_t got_mask = internal::UpperBounds(k, c1, c2, dots.data(), ratios.data(), count, screened, cut,
                                                      floor, &got_floor, got.data());
      const uint64_t want_mask = internal::UpperBoundsPortable(k, c1, c2, dots.data(), ratios.data(), count, screened,
                                                               cut, floor, &want_floor, want.data());
      ASSERT_EQ(got_mask, want_mask) << count;
      ASSERT_EQ(got_floor, want_floor) << count;
      for (std::size_t i = 0; i < count; ++i) {
        if ((screened >> i) & 1) {
          ASSERT_EQ(got[i], want[i]) << i;
        }
      }
    }
  }
}

TEST(EstimateRows, EveryEstimateIsWithinItsBoundOfTheExactCosine) {
  std::mt19937_64 rng(2);
  std::normal_distribution<double> gauss;
  const std::size_t dim = 40;
  Table t(dim);
  for (int i = 0; i < 700; ++i) {
    std::vector<double> v(dim);
    for (double& x : v) x = gauss(rng) * (i % 3 == 0 ? 1e-20 : i % 3 == 1 ? 1e20 : 1.0);
    if (i % 7 == 0) v[i % dim] = 0.0;
    t.Add(v);
  }
  for (std::size_t qlen : {dim, std::size_t{17}}) {  // a shorter query covers a head of every row
    std::vector<double> q(qlen);
    for (double& x : q) x = gauss(rng);
    q[3] = 1e-25;
    const double qnorm = Norm(q);
    QueryCode code(q, qnorm);
    std::vector<int64_t> target(t.rows.size());
    for (std::size_t r = 0; r < target.size(); ++r) target[r] = static_cast<int64_t>(target.size() - 1 - r);
    std::vector<double> cosine(target.size()), error(target.size());
    std::vector<int> seen(target.size(), 0);
    EstimateRows(code, {t.codes.data(), t.ratios.data(), t.rows.size(), dim}, 1.0, target.data(), cosine.data(),
                 error.data(), [&](std::size_t b, std::size_t e) {
                   for (std::size_t r = b; r < e; ++r) ++seen[r];
                 });
    for (std::size_t r = 0; r < target.size(); ++r) {
      const std::size_t c = static_cast<std::size_t>(target[r]);
      EXPECT_LE(std::fabs(cosine[c] - t.Exact(q, qnorm, r)), error[c]) << r;
      EXPECT_LT(error[c], 0.05);  // the screen must be worth having
      EXPECT_EQ(seen[r], 1);
    }
  }
}

TEST(Search, GivesTheBruteForceHitsScoresAndOrder) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> gauss;
  const std::size_t dim = 24;
  std::vector<double> anchor(dim);
  for (double& x : anchor) x = gauss(rng);
  Table t = MakeTable(9000, dim, anchor, 4);
  std::vector<double> random(dim);
  for (double& x : random) x = gauss(rng);
  std::vector<double> shorter(anchor.begin(), anchor.begin() + 15);
  std::vector<double> longer = random;
  longer.insert(longer.end(), {0.5, -2.0, 3.0});
  std::vector<double> repeated = t.rows[9];  // the query is a row that appears hundreds of times
  std::vector<double> unbounded = anchor;
  unbounded[2] = 1e300;
  for (const auto* q : {&anchor, &random, &shorter, &longer, &repeated, &unbounded}) {
    for (std::size_t limit : {1u, 5u, 10u, 100u, 1125u, 8000u, 20000u}) {  // 20000: k beyond the candidates
      for (std::size_t segment_rows : {std::size_t{1024}, std::size_t{777}, std::size_t{100000}}) {
        std::size_t left_out = 0;
        std::vector<Scored> got = Screen1(t, *q, limit, segment_rows, &left_out);
        ExpectSame(got, t.Best(*q, limit));
        if (limit <= 10 && q != &unbounded) {
          EXPECT_GT(left_out, 7000u) << "the screen scored too many rows";
        }
      }
    }
  }
}

TEST(Search, APassSharedByThePoolGivesTheBruteForceAnswer) {
  // Enough rows that the screen's tiles and the exact scores run on several pool threads at once,
  // each tile cutting on what the others found so far.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> gauss;
  const std::size_t dim = 96;
  std::vector<double> anchor(dim), random(dim);
  for (double& x : anchor) x = gauss(rng);
  for (double& x : random) x = gauss(rng);
  Table t = MakeTable(40000, dim, anchor, 8);
  for (int round = 0; round < 3; ++round) {
    for (const auto* q : {&anchor, &random}) {
      for (std::size_t limit : {1u, 10u, 80u, 700u}) {
        ExpectSame(Screen1(t, *q, limit, 1024), t.Best(*q, limit));
      }
    }
  }
}

TEST(Search, SkipsZeroRowsAndTakesExactRowsAlways) {
  Table t(4);
  for (int i = 0; i < 200; ++i) t.Add({1.0, 0.0, 0.0, static_cast<double>(i % 3)});
  t.Add({0.0, 0.0, 0.0, 0.0});
  t.Add({-1.0, 0.0, 0.0, 0.0}, /*exact_only=*/true);  // the worst row: listed anyway, never a hit
  std::vector<double> q = {1.0, 0.0, 0.0, 0.0};
  std::vector<Scored> got = Screen1(t, q, 3, 64);
  ExpectSame(got, t.Best(q, 3));
  EXPECT_EQ(got[0].position, 0u);  // ties by position: rows 0, 3, 6 score 1.0
  EXPECT_EQ(got[2].position, 6u);
  std::vector<Scored> all = Screen1(t, q, 1000, 64);
  ASSERT_EQ(all.size(), 201u);  // every candidate; the zero row is none
  EXPECT_EQ(all.back().position, 201u);
}

TEST(Search, ABatchGivesEachQueryItsOwnAnswer) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> gauss;
  const std::size_t dim = 32;
  std::vector<double> anchor(dim);
  for (double& x : anchor) x = gauss(rng);
  Table t = MakeTable(6000, dim, anchor, 6);
  std::vector<std::vector<double>> queries;
  std::vector<std::optional<QueryCode>> codes(40);
  std::vector<ScreenQuery> screen;
  for (int j = 0; j < 40; ++j) {
    std::vector<double> q(j % 5 == 4 ? 20 : dim);
    for (double& x : q) x = j % 7 == 0 ? anchor[&x - q.data()] : gauss(rng);
    if (j == 3) q[1] = INFINITY;  // no code: scored exactly
    queries.push_back(q);
  }
  for (std::size_t j = 0; j < queries.size(); ++j) {
    const auto& q = queries[j];
    std::vector<double> head(q.begin(), q.begin() + std::min(q.size(), dim));
    if (QueryScreenable(q, Norm(q))) codes[j].emplace(head, Norm(q));
    const std::size_t limit = j == 9 ? 0 : j == 10 ? 5000 : 1 + j % 12;
    screen.push_back({codes[j] ? &*codes[j] : nullptr, limit});
  }
  auto exact = [&](std::size_t j, std::span<const std::size_t> positions, double* out) {
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = t.Exact(queries[j], Norm(queries[j]), positions[i]);
  };
  auto segments = t.Segments(1024);
  std::vector<Screened> found = Search(screen, segments, exact);
  ASSERT_EQ(found.size(), queries.size());
  for (std::size_t j = 0; j < queries.size(); ++j) {
    if (j == 3) continue;  // its infinite value makes every score NaN or infinite: compared below
    OrderHits(found[j].hits, screen[j].limit);
    ExpectSame(found[j].hits, t.Best(queries[j], screen[j].limit));
  }
  EXPECT_TRUE(found[9].hits.empty());
  OrderHits(found[3].hits, screen[3].limit);
  EXPECT_EQ(found[3].hits.size(), screen[3].limit);
}

TEST(Search, RowsBelowTheFloorLeaveAndAreNotCounted) {
  Table t(3);
  for (int i = 0; i < 400; ++i) t.Add({std::cos(i * 0.01), std::sin(i * 0.01), 0.0});
  std::vector<double> q = {1.0, 0.0, 0.0};
  QueryCode code(q, 1.0);
  ScreenQuery sq{&code, 10, 0.9995};
  auto segments = t.Segments(128);
  auto exact = [&](std::size_t, std::span<const std::size_t> positions, double* out) {
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = t.Exact(q, 1.0, positions[i]);
  };
  std::vector<Screened> found = Search({&sq, 1}, segments, exact);
  std::set<std::size_t> listed;
  for (const Scored& h : found[0].hits) listed.insert(h.position);
  for (std::size_t r = 0; r < 4; ++r) EXPECT_TRUE(listed.count(r)) << r;  // the rows at or above the floor
  // Rows far below the floor are neither listed nor left out.
  EXPECT_LT(found[0].hits.size() + found[0].left_out, 60u);
}

// A NaN floor (a NaN score threshold) passes no comparison: it is no floor, and the count of rows
// left out stays a count (it wrapped below zero when NaN counted no row eligible but listed some).
TEST(Search, ANaNFloorIsNoFloor) {
  Table t(3);
  for (int i = 0; i < 400; ++i) t.Add({std::cos(i * 0.01), std::sin(i * 0.01), 0.0});
  std::vector<double> q = {1.0, 0.0, 0.0};
  QueryCode code(q, 1.0);
  auto segments = t.Segments(128);
  auto exact = [&](std::size_t, std::span<const std::size_t> positions, double* out) {
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = t.Exact(q, 1.0, positions[i]);
  };
  ScreenQuery queries[] = {{&code, 10, NAN}, {&code, 10}};
  std::vector<Screened> found = Search(queries, segments, exact);
  EXPECT_EQ(found[0].left_out, found[1].left_out);
  EXPECT_LE(found[0].hits.size() + found[0].left_out, 400u);
  OrderHits(found[0].hits, 10);
  OrderHits(found[1].hits, 10);
  ExpectSame(found[0].hits, found[1].hits);
}

TEST(OrderHits, PutsNaNLastAndKeepsPositionsForTies) {
  std::vector<Scored> hits = {{0, NAN}, {1, 0.5}, {2, NAN}, {3, 0.5}, {4, 0.9}, {5, -1.0}};
  OrderHits(hits, 5);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].position, 4u);
  EXPECT_EQ(hits[1].position, 1u);
  EXPECT_EQ(hits[2].position, 3u);
  EXPECT_EQ(hits[3].position, 5u);
  EXPECT_EQ(hits[4].position, 0u);
}

}  // namespace
}  // namespace qo::vector
