/*
 * Computes a maximum bipartite matching, a band lookup and exact sums. The matching starts
 * greedily, then alternates a breadth-first layering with depth-first augmentation until a
 * layering reaches no free right node. The band lookup guesses by multiplication and corrects the
 * guess against the divided edges. ExactMean divides first and passes the quotients to ExactSum.
 */
#include "lib/prediction/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qo::prediction {

int64_t MaximumMatching(const std::vector<std::vector<int32_t>>& adjacency, int32_t right_count) {
  const int32_t left_count = static_cast<int32_t>(adjacency.size());
  constexpr int32_t kFree = -1;
  constexpr int32_t kInf = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> match_left(left_count, kFree), match_right(right_count, kFree), dist(left_count);
  std::vector<int32_t> queue(left_count);
  // Iterative DFS state.
  std::vector<size_t> next_edge(left_count);
  std::vector<int32_t> stack;
  int64_t total = 0;
  // Greedy start: a free right node for each left node in order.
  for (int32_t g = 0; g < left_count; ++g) {
    for (int32_t c : adjacency[g]) {
      if (match_right[c] == kFree) {
        match_right[c] = g;
        match_left[g] = c;
        ++total;
        break;
      }
    }
  }
  while (true) {
    // BFS layers from the free left nodes.
    int32_t head = 0, tail = 0;
    for (int32_t g = 0; g < left_count; ++g) {
      if (match_left[g] == kFree) {
        dist[g] = 0;
        queue[tail++] = g;
      } else {
        dist[g] = kInf;
      }
    }
    bool reachable = false;
    while (head < tail) {
      int32_t g = queue[head++];
      for (int32_t c : adjacency[g]) {
        int32_t holder = match_right[c];
        if (holder == kFree) {
          reachable = true;
        } else if (dist[holder] == kInf) {
          dist[holder] = dist[g] + 1;
          queue[tail++] = holder;
        }
      }
    }
    if (!reachable) break;
    // DFS along the layers for vertex-disjoint shortest augmenting paths.
    std::fill(next_edge.begin(), next_edge.end(), 0);
    for (int32_t start = 0; start < left_count; ++start) {
      if (match_left[start] != kFree) continue;
      stack.assign(1, start);
      bool augmented = false;
      while (!stack.empty() && !augmented) {
        int32_t g = stack.back();
        bool advanced = false;
        while (next_edge[g] < adjacency[g].size()) {
          int32_t c = adjacency[g][next_edge[g]++];
          int32_t holder = match_right[c];
          if (holder == kFree) {
            // Flip the path: each stacked group takes the class it went through.
            int32_t take = c;
            // With adjacency {{0, 1}, {0}} the greedy pass gives right 0 to left 0. From left 1
            // the stack becomes [1, 0]; left 0 takes the free right 1, and its previous right 0
            // passes down to left 1, so the total rises from 1 to 2.
            for (size_t i = stack.size(); i-- > 0;) {
              int32_t group = stack[i];
              int32_t previous = match_left[group];
              match_left[group] = take;
              match_right[take] = group;
              take = previous;
            }
            augmented = true;
            advanced = true;
            break;
          }
          if (dist[holder] == dist[g] + 1) {
            stack.push_back(holder);
            advanced = true;
            break;
          }
        }
        if (!advanced) {
          dist[g] = kInf;  // dead end for this phase
          stack.pop_back();
        }
      }
      if (augmented) ++total;
    }
  }
  return total;
}

int64_t StratumIndex(double confidence, int64_t bands) {
  const double b = static_cast<double>(bands);
  auto edge = [b](int64_t i) { return static_cast<double>(i + 1) / b; };
  int64_t guess = 0;
  if (confidence > 0) {
    double scaled = std::floor(confidence * b);
    // Clamping before the cast keeps 1.0, larger values and infinity in the last band and avoids
    // an overflowing conversion.
    guess = scaled >= b ? bands - 1 : static_cast<int64_t>(scaled);
  }
  // The product can round across an edge, so the loops settle the band by comparison: 0.29 with
  // 100 bands scales to just under 29 and guesses 28, but 29 / 100 does not exceed 0.29, so the
  // result is 29. NaN starts at 0 and climbs to the last band, since no edge compares greater.
  if (guess < 0 || std::isnan(confidence)) guess = 0;
  while (guess > 0 && confidence < edge(guess - 1)) --guess;
  while (guess < bands - 1 && !(confidence < edge(guess))) ++guess;
  return guess;
}

// For {1e16, 1, -1e16} a plain sum loses the 1 and gives 0; here the 1 survives as its own partial
// and the result is 1.
double ExactSum(const std::vector<double>& values) {
  std::vector<double> partials;
  for (double x : values) {
    size_t i = 0;
    for (double y : partials) {
      // The larger magnitude must be in x for lo to be the exact error of hi.
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      double hi = x + y;
      double lo = y - (hi - x);
      if (lo != 0.0) partials[i++] = lo;
      x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
  }
  // Sum the partials from the top, rounding once (CPython's math.fsum ending).
  double hi = 0.0;
  size_t n = partials.size();
  if (n > 0) {
    hi = partials[--n];
    double lo = 0.0;
    while (n > 0) {
      double x = hi;
      double y = partials[--n];
      hi = x + y;
      double yr = hi - x;
      lo = y - yr;
      if (lo != 0.0) break;
    }
    // When lo is exactly half a unit in the last place of hi, the addition rounded to even without
    // seeing the lower partials. If the next one has the same sign as lo, the true sum lies beyond
    // the midpoint, so hi moves one step.
    if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
      double y = lo * 2.0;
      double x = hi + y;
      double yr = x - hi;
      if (y == yr) hi = x;
    }
  }
  return hi;
}

std::optional<double> ExactMean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  std::vector<double> terms;
  terms.reserve(values.size());
  const double n = static_cast<double>(values.size());
  // Dividing before summing keeps large inputs in range: two values of 1.5e308 would overflow when
  // added, but their halves sum to 1.5e308.
  for (double v : values) terms.push_back(v / n);
  return ExactSum(terms);
}

}  // namespace qo::prediction
