/*
 * Scores one retrieved list whose ids already arrive as indexes, so matching is an integer test.
 * Hit rate, precision and recall share DistinctHits and differ in prefix and denominator, while
 * both nDCG functions divide a discounted gain sum by that of the best possible order. Nothing is
 * kept between calls.
 */
#include "lib/evaluation/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "lib/evaluation/sum.hpp"

namespace qo::evaluation {

std::size_t PrefixLength(std::size_t n, std::optional<long long> k) {
  if (!k) return n;
  long long v = *k;
  long long len = static_cast<long long>(n);
  // A negative k drops ids from the end: n = 5 and k = -2 keep 3, while k = -7 gives -2, which is
  // raised to 0 before the unsigned cast could make it huge.
  if (v >= 0) return static_cast<std::size_t>(std::min(v, len));
  return static_cast<std::size_t>(std::max(len + v, 0LL));
}

namespace {

// Counts an expected id once however often it is retrieved: hits {2, -1, 2, 0} give 2. Requires
// prefix <= hits.size() and indexes below distinct_expected.
std::size_t DistinctHits(const RankedList& r, std::size_t prefix) {
  std::vector<bool> seen(r.distinct_expected, false);
  std::size_t count = 0;
  for (std::size_t i = 0; i < prefix; ++i) {
    int h = r.hits[i];
    if (h >= 0 && !seen[static_cast<std::size_t>(h)]) {
      seen[static_cast<std::size_t>(h)] = true;
      ++count;
    }
  }
  return count;
}

// Ranks start at 1, giving a divisor of log2(2) = 1; rank 0 would give a divisor of zero.
double Discount(std::size_t rank) { return std::log2(static_cast<double>(rank) + 1.0); }

double Gain(double grade) {
  if (grade >= 1024.0) throw GradeTooLarge(grade);
  return std::exp2(grade) - 1.0;
}

}  // namespace

std::optional<double> HitRate(const RankedList& r) {
  if (r.expected_length == 0) return std::nullopt;
  return static_cast<double>(DistinctHits(r, r.hits.size())) / static_cast<double>(r.distinct_expected);
}

std::optional<double> ReciprocalRank(const RankedList& r) {
  if (r.expected_length == 0) return std::nullopt;
  for (std::size_t i = 0; i < r.hits.size(); ++i) {
    if (r.hits[i] >= 0) return 1.0 / static_cast<double>(i + 1);
  }
  return 0.0;
}

std::optional<double> AveragePrecision(const RankedList& r) {
  if (r.expected_length == 0) return std::nullopt;
  double sum = 0.0;
  std::size_t hits = 0;
  for (std::size_t i = 0; i < r.hits.size(); ++i) {
    if (r.hits[i] < 0) continue;
    ++hits;
    // Adds the precision at this rank, at hits only: two expected ids found at ranks 1 and 3 give
    // (1/1 + 2/3) / 2, about 0.83.
    sum += static_cast<double>(hits) / static_cast<double>(i + 1);
  }
  return sum / static_cast<double>(r.distinct_expected);
}

std::optional<double> BinaryNdcg(const RankedList& r) {
  if (r.expected_length == 0) return std::nullopt;
  CompensatedSum dcg;
  for (std::size_t i = 0; i < r.hits.size(); ++i) {
    if (r.hits[i] >= 0) dcg.Add(1.0 / Discount(i + 1));
  }
  // The ideal order is cut to the retrieved length, so a short list is not marked down for ids it
  // had no room for.
  std::size_t ideal = std::min(r.distinct_expected, r.hits.size());
  CompensatedSum idcg;
  for (std::size_t i = 1; i <= ideal; ++i) idcg.Add(1.0 / Discount(i));
  double denominator = idcg.Result();
  if (denominator == 0.0) return 0.0;
  return dcg.Result() / denominator;
}

double GradedNdcg(const std::vector<double>& retrieved_grades, std::vector<double> all_grades) {
  CompensatedSum dcg;
  for (std::size_t i = 0; i < retrieved_grades.size(); ++i) dcg.Add(Gain(retrieved_grades[i]) / Discount(i + 1));
  // Sorts the by-value copy, leaving the caller's grades in their order.
  std::sort(all_grades.begin(), all_grades.end(), std::greater<double>());
  std::size_t ideal = std::min(all_grades.size(), retrieved_grades.size());
  CompensatedSum idcg;
  for (std::size_t i = 0; i < ideal; ++i) idcg.Add(Gain(all_grades[i]) / Discount(i + 1));
  double denominator = idcg.Result();
  if (denominator == 0.0) return 0.0;
  return dcg.Result() / denominator;
}

std::optional<double> PrecisionAtK(const RankedList& r, std::optional<long long> k) {
  if (r.expected_length == 0 || r.hits.empty()) return std::nullopt;
  std::size_t prefix = PrefixLength(r.hits.size(), k);
  if (prefix == 0) return std::nullopt;
  return static_cast<double>(DistinctHits(r, prefix)) / static_cast<double>(prefix);
}

std::optional<double> RecallAtK(const RankedList& r, std::optional<long long> k) {
  if (r.expected_length == 0) return std::nullopt;
  std::size_t prefix = PrefixLength(r.hits.size(), k);
  // Repeated expected ids count in this denominator but not in the hits: expected {a, a} with a
  // found gives 1/2.
  return static_cast<double>(DistinctHits(r, prefix)) / static_cast<double>(r.expected_length);
}

}  // namespace qo::evaluation
