// Kernels of the lesson gate and the calibration report: the size of a maximum bipartite matching
// (independent supports between independence groups and reference classes), the confidence band of
// a stated confidence, and a correctly rounded mean.
//
// Concurrency: pure functions; any thread. Nothing here touches Python.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qo::prediction {

// The size of a maximum matching of the bipartite graph whose left node g is joined to the right
// nodes adjacency[g] (indices below `right_count`; repeats allowed). Hopcroft-Karp: O(E sqrt(V)).
int64_t MaximumMatching(const std::vector<std::vector<int32_t>>& adjacency, int32_t right_count);

// The band of `confidence` among `bands` equal bands of [0, 1]: the least i whose upper edge
// (i + 1) / bands (a double division) exceeds it, else bands - 1. REQUIRES: bands >= 1.
int64_t StratumIndex(double confidence, int64_t bands);

// The mean of `values`: each divided by their number, the quotients summed exactly and rounded once
// (Shewchuk's partials, as math.fsum). Nothing for no values.
std::optional<double> ExactMean(const std::vector<double>& values);

// math.fsum of `values`: the correctly rounded sum.
double ExactSum(const std::vector<double>& values);

}  // namespace qo::prediction
