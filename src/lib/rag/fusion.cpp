/*
 * Merges ranked candidate lists into one candidate per key and rescales scores. KeepBest does the
 * shared work: one pass over the flattened arrays picks the winning index per key and can record
 * the order in which keys first occur. ReciprocalRankFuse and Deduplicate both build on it, and
 * DedupeByScore sorts what Deduplicate returns. MinMaxScale stands apart and rewrites a score
 * array in place. Nothing is kept between calls.
 */
#include "lib/rag/fusion.hpp"

#include <algorithm>
#include <limits>

namespace qo::rag {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// The kept candidate per key: the strictly highest score, the first met on ties.
std::vector<size_t> KeepBest(const std::vector<int32_t>& keys, const std::vector<double>& scores, size_t num_keys,
                             std::vector<size_t>* first_seen) {
  std::vector<size_t> kept(num_keys, kNone);
  for (size_t i = 0; i < keys.size(); ++i) {
    // The key is used as an index without a range check, so callers must keep it within
    // 0..num_keys-1.
    size_t key = static_cast<size_t>(keys[i]);
    if (kept[key] == kNone) {
      kept[key] = i;
      // A key number that does not occur in the input is not pushed, so callers that walk this
      // order do not meet a kNone entry.
      if (first_seen != nullptr) first_seen->push_back(key);
    } else if (scores[i] > scores[kept[key]]) {
      kept[key] = i;
    }
  }
  return kept;
}

}  // namespace

std::vector<FusedCandidate> ReciprocalRankFuse(const std::vector<int32_t>& keys, const std::vector<double>& scores,
                                               const std::vector<size_t>& list_starts, size_t num_keys, int64_t k) {
  std::vector<double> fused(num_keys, 0.0);
  for (size_t list = 0; list < list_starts.size(); ++list) {
    size_t begin = list_starts[list];
    size_t end = list + 1 < list_starts.size() ? list_starts[list + 1] : keys.size();
    for (size_t i = begin; i < end; ++i) {
      double rank = static_cast<double>(i - begin);
      // Only the position counts, not the candidate's own score: with k = 60 a key first in one
      // list and third in another gets 1/61 + 1/63, about 0.0323.
      fused[static_cast<size_t>(keys[i])] += 1.0 / (static_cast<double>(k) + rank + 1.0);
    }
  }
  std::vector<size_t> order;
  order.reserve(num_keys);
  // KeepBest fills order in first-seen order, which the stable sort below then keeps for keys of
  // equal fused score.
  std::vector<size_t> kept = KeepBest(keys, scores, num_keys, &order);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fused[a] > fused[b]; });
  std::vector<FusedCandidate> out;
  out.reserve(order.size());
  for (size_t key : order) out.push_back({kept[key], fused[key]});
  return out;
}

std::vector<FusedCandidate> DedupeByScore(const std::vector<int32_t>& keys, const std::vector<double>& scores,
                                          size_t num_keys) {
  std::vector<FusedCandidate> out;
  for (size_t index : Deduplicate(keys, scores, num_keys)) out.push_back({index, scores[index]});
  // Sorting on the negated score keeps Python's ascending-sort order for NaN as well.
  std::stable_sort(out.begin(), out.end(), [](const FusedCandidate& a, const FusedCandidate& b) {
    return -a.score < -b.score;
  });
  return out;
}

std::vector<size_t> Deduplicate(const std::vector<int32_t>& keys, const std::vector<double>& scores,
                                size_t num_keys) {
  std::vector<size_t> order;
  order.reserve(num_keys);
  std::vector<size_t> kept = KeepBest(keys, scores, num_keys, &order);
  std::vector<size_t> out;
  out.reserve(order.size());
  for (size_t key : order) out.push_back(kept[key]);
  return out;
}

bool MinMaxScale(const std::vector<int32_t>& sources, std::vector<double>& scores) {
  if (scores.empty()) return false;
  bool several = false;
  for (int32_t s : sources) {
    if (s != sources.front()) {
      several = true;
      break;
    }
  }
  if (!several) return false;
  MinMaxScale(scores);
  return true;
}

void MinMaxScale(std::vector<double>& scores) {
  if (scores.empty()) return;
  // min() and max() as Python computes them: the first element, replaced by a strictly smaller
  // (larger) one.
  double lo = scores.front(), hi = scores.front();
  for (double s : scores) {
    if (s < lo) lo = s;
    if (s > hi) hi = s;
  }
  double range = hi - lo;
  // Equal scores would divide zero by zero, hence the fixed 0.5; otherwise 2, 4 and 6 become 0,
  // 0.5 and 1.
  for (double& s : scores) s = range == 0.0 ? 0.5 : (s - lo) / range;
}

}  // namespace qo::rag
