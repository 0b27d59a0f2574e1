// Ranking metrics of one retrieved list against the expected ids of one example: hit rate,
// reciprocal rank, average precision, nDCG (binary or graded), precision and recall at k.
//
// The ids arrive interned: `hits[i]` is the index (0 .. distinct_expected-1) of the distinct expected
// id at rank i+1, or -1 when that id is not expected. A result of nullopt means that the example
// gives nothing to measure against (never zero). Sums are Neumaier-compensated, in rank order.
//
// Concurrency: pure functions on plain values; any thread, no GIL.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qo::evaluation {

struct RankedList {
  std::vector<int> hits;             // per rank: the expected id's index, or -1
  std::size_t distinct_expected = 0;  // |E|
  std::size_t expected_length = 0;   // len(expected), repeats included
};

// The number of ids kept by Python's prefix slice [:k] of a list of length n (k absent: all).
std::size_t PrefixLength(std::size_t n, std::optional<long long> k);

std::optional<double> HitRate(const RankedList& r);
std::optional<double> ReciprocalRank(const RankedList& r);
std::optional<double> AveragePrecision(const RankedList& r);
std::optional<double> BinaryNdcg(const RankedList& r);
std::optional<double> PrecisionAtK(const RankedList& r, std::optional<long long> k);
std::optional<double> RecallAtK(const RankedList& r, std::optional<long long> k);

// Graded nDCG: `retrieved_grades` holds the grade of the id at each rank (0 for ids without one),
// `all_grades` every grade of the grading. Gains are 2^g - 1, discounts log2(rank + 1).
// Throws GradeTooLarge for a grade of 1024 or more that enters a sum (its gain is no finite double).
struct GradeTooLarge : std::runtime_error {
  explicit GradeTooLarge(double g) : std::runtime_error("grade too large"), grade(g) {}
  double grade;
};
double GradedNdcg(const std::vector<double>& retrieved_grades, std::vector<double> all_grades);

// The six metrics of one example at once, in the order hit rate, reciprocal rank, average
// precision, nDCG, precision at k, recall at k; `graded` selects graded nDCG.
struct RankingMetrics {
  std::optional<double> hit_rate, mrr, average_precision, ndcg, precision_at_k, recall_at_k;
};

}  // namespace qo::evaluation
