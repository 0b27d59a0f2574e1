// Bucketed histograms: counts values into fixed buckets, keeps sum, count, minimum and maximum, and
// estimates percentiles by linear interpolation inside the bucket that holds the wanted rank. The
// values themselves are never stored.
//
// Concurrency: no lock and no atomics; an instance shared between threads must be serialised by its
// callers. Recording is one binary search plus constant work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/telemetry/labels.hpp"

namespace qo::telemetry {

// Millisecond bounds used when a histogram is built without bounds.
inline constexpr std::array<double, 13> kDefaultBucketBounds = {
    1, 2.5, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000};

class Histogram {
 public:
  // Builds a histogram on the default bounds.
  explicit Histogram(std::string name);
  // Throws std::invalid_argument "bounds must be non-empty" or "bounds must be strictly
  // increasing" (tested pairwise with >=, so a pair holding a NaN passes).
  Histogram(std::string name, std::vector<double> bounds);

  // Adds `value` to the sum and counts it into its bucket: bucket i holds the values v with
  // bounds[i-1] < v <= bounds[i]; the last bucket holds everything above the last bound.
  void Record(double value);
  void MergeLabels(const std::vector<LabelMap::Entry>& labels) { labels_.Merge(labels); }

  // 0 when nothing was recorded, else sum / count.
  double Average() const;

  // True for 0 <= q <= 1 (a NaN is not valid).
  static bool IsValidQuantile(double q) { return q >= 0.0 && q <= 1.0; }

  // The estimated value at fraction `q`; 0 while empty.
  // REQUIRES: IsValidQuantile(q).
  double Percentile(double q) const;

  // The bucket index `value` falls into (lower-bound search over the bounds).
  size_t BucketIndex(double value) const;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  double sum() const { return sum_; }
  int64_t count() const { return count_; }
  std::optional<double> min() const { return min_; }
  std::optional<double> max() const { return max_; }
  const std::vector<double>& bounds() const { return bounds_; }
  const std::vector<int64_t>& bucket_counts() const { return bucket_counts_; }
  const LabelMap& labels() const { return labels_; }
  LabelMap& mutable_labels() { return labels_; }

 private:
  double PercentileFromBuckets(double q) const;

  std::string name_;
  double sum_ = 0.0;
  int64_t count_ = 0;
  LabelMap labels_;
  std::vector<double> bounds_;
  std::vector<int64_t> bucket_counts_;
  std::optional<double> min_;
  std::optional<double> max_;
};

}  // namespace qo::telemetry
