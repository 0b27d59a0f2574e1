// The ranking kernels of RAG fusion and post-retrieval: reciprocal-rank fusion and plain
// de-duplication of several ranked lists, first-seen de-duplication, and min-max score scaling.
//
// Candidates come in as parallel arrays over the flattened lists: an identity key per candidate
// (small integers, numbered by the caller in order of first appearance, so key order is first-seen
// order) and the candidate's own score. Of several candidates with one key the one with the strictly
// highest score is kept (the first met on equal scores). Results name candidates by their index in
// the flattened arrays.
//
// Concurrency: pure functions; any thread, no Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qo::rag {

struct FusedCandidate {
  size_t index;  // into the flattened arrays
  double score;  // the fused score ("rrf"), or the candidate's own score
};

// Reciprocal-rank fusion. `list_starts` holds the offset of each list in the flattened arrays (the
// list ends where the next starts, the last at keys.size()). Each occurrence of a key at position
// `rank` of its list adds 1 / (k + rank + 1); the result holds one candidate per key, by fused score,
// highest first, keys of equal fused score in first-seen order.
// REQUIRES: keys.size() == scores.size(); keys are 0..num_keys-1; list_starts ascending.
std::vector<FusedCandidate> ReciprocalRankFuse(const std::vector<int32_t>& keys, const std::vector<double>& scores,
                                               const std::vector<size_t>& list_starts, size_t num_keys, int64_t k);

// De-duplication then a stable sort by the candidates' own scores, highest first.
std::vector<FusedCandidate> DedupeByScore(const std::vector<int32_t>& keys, const std::vector<double>& scores,
                                          size_t num_keys);

// The kept candidate per key, keys in first-seen order (no sort).
std::vector<size_t> Deduplicate(const std::vector<int32_t>& keys, const std::vector<double>& scores,
                                size_t num_keys);

// Min-max scaling in place: nothing changes when at most one distinct source is present (sources are
// small integers naming the candidates' source ids); all 0.5 when every score is equal; otherwise
// (score - min) / (max - min). Returns whether the scores were rewritten.
// REQUIRES: sources.size() == scores.size().
bool MinMaxScale(const std::vector<int32_t>& sources, std::vector<double>& scores);

// The scaling alone, for callers that know already that several sources are present.
void MinMaxScale(std::vector<double>& scores);

}  // namespace qo::rag
