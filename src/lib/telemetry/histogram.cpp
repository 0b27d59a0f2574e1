/*
 * Counts each recorded value into a bucket found by bisection and updates the running totals
 * beside it. Percentiles are later estimated from those counts alone, with the recorded minimum
 * and maximum standing in for the edges that the outer buckets lack.
 */
#include "lib/telemetry/histogram.hpp"

#include <stdexcept>
#include <utility>

namespace qo::telemetry {

Histogram::Histogram(std::string name)
    : Histogram(std::move(name),
                std::vector<double>(kDefaultBucketBounds.begin(), kDefaultBucketBounds.end())) {}

Histogram::Histogram(std::string name, std::vector<double> bounds)
    : name_(std::move(name)), bounds_(std::move(bounds)) {
  if (bounds_.empty()) throw std::invalid_argument("bounds must be non-empty");
  for (size_t i = 0; i + 1 < bounds_.size(); ++i) {
    if (bounds_[i] >= bounds_[i + 1]) {
      throw std::invalid_argument("bounds must be strictly increasing");
    }
  }
  // The extra bucket takes values above the last bound.
  bucket_counts_.assign(bounds_.size() + 1, 0);
}

size_t Histogram::BucketIndex(double value) const {
  // A hand-written bisection rather than std::lower_bound: with a NaN among the bounds the order
  // is broken, and this fixed probe sequence keeps the result deterministic.
  size_t lo = 0;
  size_t hi = bounds_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // The strict test sends a value equal to a bound into the bucket that bound closes: with
    // bounds 1, 2.5, 5, the value 2.5 gets index 1.
    if (bounds_[mid] < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void Histogram::Record(double value) {
  sum_ += value;
  count_ += 1;
  bucket_counts_[BucketIndex(value)] += 1;
  if (!min_ || value < *min_) min_ = value;
  if (!max_ || value > *max_) max_ = value;
}

double Histogram::Average() const {
  if (count_ == 0) return 0.0;
  return sum_ / static_cast<double>(count_);
}

double Histogram::Percentile(double q) const {
  if (count_ == 0) return 0.0;
  return PercentileFromBuckets(q);
}

double Histogram::PercentileFromBuckets(double q) const {
  const double rank = q * static_cast<double>(count_);
  const size_t n = bounds_.size();
  int64_t cumulative = 0;
  for (size_t idx = 0; idx <= n; ++idx) {
    const int64_t bucket_count = bucket_counts_[idx];
    // Skipping empty buckets also keeps the division below from having a zero divisor.
    if (bucket_count == 0) continue;
    const int64_t prev_cumulative = cumulative;
    cumulative += bucket_count;
    if (static_cast<double>(cumulative) >= rank) {
      if (idx == n) return max_ ? *max_ : bounds_.back();
      const double upper = bounds_[idx];
      const double lower = idx > 0 ? bounds_[idx - 1] : (min_ ? *min_ : 0.0);
      const double fraction =
          (rank - static_cast<double>(prev_cumulative)) / static_cast<double>(bucket_count);
      // With bounds 10 and 20, four values in the bucket between them and none elsewhere, q = 0.5
      // gives rank 2, fraction 0.5 and the estimate 15.
      return lower + (upper - lower) * fraction;
    }
  }
  return max_ ? *max_ : 0.0;
}

}  // namespace qo::telemetry
