/*
 * Pins down how a histogram sorts values into buckets and estimates percentiles from them. A
 * percentile turns the quantile into a rank, finds the bucket where the running count reaches it
 * and interpolates between that bucket's edges, so results depend on the bounds as well as on the
 * values. Several expectations compare exact doubles, so even reordering the arithmetic of the
 * estimate can break them.
 */
#include "lib/telemetry/histogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace qo::telemetry {
namespace {

Histogram Filled(std::initializer_list<double> values) {
  Histogram h("h");
  for (double v : values) h.Record(v);
  return h;
}

TEST(HistogramTest, DefaultBoundsAndBuckets) {
  Histogram h("latency");
  EXPECT_EQ(h.bounds().size(), 13u);
  // One bucket more than bounds: the last takes what lies above the largest bound.
  EXPECT_EQ(h.bucket_counts().size(), 14u);
  EXPECT_EQ(h.BucketIndex(5), 2u);        // equal to a bound: that bound's bucket
  EXPECT_EQ(h.BucketIndex(10000), 12u);
  EXPECT_EQ(h.BucketIndex(10000.5), 13u);  // overflow
  EXPECT_EQ(h.BucketIndex(-7), 0u);
  EXPECT_EQ(h.BucketIndex(std::nan("")), 0u);
}

TEST(HistogramTest, RejectsBadBounds) {
  EXPECT_THROW(Histogram("h", {}), std::invalid_argument);
  EXPECT_THROW(Histogram("h", {1, 1}), std::invalid_argument);
  EXPECT_THROW(Histogram("h", {2, 1}), std::invalid_argument);
  try {
    Histogram("h", {1, 3, 2});
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bounds must be strictly increasing");
  }
  Histogram single("h", {5});
  EXPECT_EQ(single.bucket_counts().size(), 2u);
  // Comparisons with NaN are false, so neither neighbouring pair here tests as out of order.
  Histogram with_nan("h", {1, std::nan(""), 0});  // pairs holding a NaN pass the test
  EXPECT_EQ(with_nan.bounds().size(), 3u);
}

TEST(HistogramTest, InterpolatesInsideTheRankBucket) {
  Histogram h = Filled({3, 7, 12});
  EXPECT_EQ(h.sum(), 22);
  EXPECT_EQ(h.count(), 3);
  EXPECT_DOUBLE_EQ(h.Average(), 22.0 / 3);
  // The values fall into the buckets up to 5, 10 and 25. Rank 0.5 * 3 = 1.5 lies halfway into the
  // second, giving 5 + 0.5 * 5 = 7.5.
  EXPECT_EQ(h.Percentile(0.5), 7.5);
  EXPECT_EQ(h.Percentile(0.95), 22.749999999999993);
  EXPECT_EQ(h.Percentile(0.99), 24.549999999999997);
  EXPECT_EQ(h.Percentile(1.0), 25.0);  // above the maximum: not clamped
  EXPECT_EQ(h.Percentile(0.0), 2.5);   // lower edge of the first non-empty bucket
}

TEST(HistogramTest, EdgesOfTheEstimate) {
  EXPECT_EQ(Filled({3, 4, 7, 12}).Percentile(0.5), 5.0);  // rank reached exactly
  Histogram low = Filled({0.4, 0.6});
  EXPECT_EQ(low.Percentile(0.0), 0.4);
  // The first bucket has no lower bound, so the recorded minimum serves as its edge: 0.4 + 0.5 *
  // (1.0 - 0.4) = 0.7.
  EXPECT_DOUBLE_EQ(low.Percentile(0.5), 0.7);
  EXPECT_EQ(low.Percentile(1.0), 1.0);
  EXPECT_EQ(Filled({-3}).Percentile(0.5), -1.0);
  Histogram over = Filled({12000, 15000});
  // The overflow bucket has no upper edge to interpolate to, so the recorded maximum is returned.
  for (double q : {0.0, 0.3, 0.5, 1.0}) EXPECT_EQ(over.Percentile(q), 15000);
  Histogram two("h", {10, 20});
  for (double v : {5, 15, 25, 35}) two.Record(v);
  EXPECT_EQ(two.bucket_counts(), (std::vector<int64_t>{1, 1, 2}));
  // Rank 2 is reached exactly at the end of the second bucket, which gives its upper bound.
  EXPECT_EQ(two.Percentile(0.5), 20.0);
  EXPECT_EQ(two.Percentile(0.95), 35.0);
}

TEST(HistogramTest, EmptyAndNonFinite) {
  Histogram h("h");
  EXPECT_EQ(h.Average(), 0.0);
  // With no values the results are 0 rather than a division by zero.
  EXPECT_EQ(h.Percentile(0.99), 0.0);
  EXPECT_FALSE(h.min().has_value());
  EXPECT_TRUE(Histogram::IsValidQuantile(0.0));
  EXPECT_TRUE(Histogram::IsValidQuantile(1.0));
  EXPECT_FALSE(Histogram::IsValidQuantile(1.5));
  EXPECT_FALSE(Histogram::IsValidQuantile(-0.1));
  EXPECT_FALSE(Histogram::IsValidQuantile(std::nan("")));
  h.Record(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(h.sum()));
  EXPECT_EQ(h.bucket_counts()[0], 1);
}

TEST(HistogramTest, LabelsMergeInOrder) {
  Histogram h("h");
  h.MergeLabels({{"a", "x"}});
  h.MergeLabels({{"a", "y"}, {"b", "z"}});
  h.MergeLabels({});
  ASSERT_EQ(h.labels().size(), 2u);
  // Merging a key again replaces its value in place, so a stays ahead of b.
  EXPECT_EQ(h.labels().entries()[0], (LabelMap::Entry{"a", "y"}));
  EXPECT_EQ(h.labels().entries()[1], (LabelMap::Entry{"b", "z"}));
}

}  // namespace
}  // namespace qo::telemetry
