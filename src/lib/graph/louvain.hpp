// Louvain community detection, deterministic: local moving with nodes visited in ascending id order,
// candidate communities tried in ascending id order with a strict-improvement rule, gains evaluated
// as w - (sigma_tot * k_i) / two_m in that order of operations, communities relabelled by their
// smallest member, then aggregated into super nodes named "c<label>" (ordered as text) for the next
// level. No randomness and no dependence on hashing order.
//
// Local moving repeats passes until one moves nothing. Exact arithmetic always ends; in doubles a
// run could revisit a state and cycle, so a pass that recreates an earlier pass's whole state
// (community of every node and every community's degree total, compared by a 64-bit digest) ends
// the level: a run that terminates never revisits a state, so its result is unchanged.
//
// Every sum runs in the order the algorithm fixes (a node's neighbours in the order edges first
// name them), so the results do not depend on the machine or the number of threads.
//
// Concurrency: pure functions on their arguments; any thread, no Python. Large graphs share out
// the building of neighbour lists and the aggregation between levels on lib/parallel's pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace qo::graph {

// A weighted graph level: node names in the map's insertion order, and per node its neighbours
// (positions in `names`) with their weights, in insertion order. Symmetric; may hold self loops.
struct LouvainLevel {
  std::vector<std::string> names;
  std::vector<std::vector<std::pair<int32_t, double>>> adj;
};

// One level of local moving: the label (0..K-1) of every node, by position in `level.names`.
std::vector<int32_t> LouvainOneLevel(const LouvainLevel& level);

struct LouvainResult {
  std::vector<std::string> nodes;                 // the input nodes, ascending (LouvainDetect only)
  std::vector<int32_t> order;                     // per node ascending, its index among the ids given
  std::vector<std::vector<int32_t>> levels;       // per level, each node's community number
  // Per level i >= 1: (community number at level i-1, community number at level i), in order of
  // first occurrence over the nodes ascending.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> parents;
};

// The same over interned ids: `ids` distinct (any order; the views must stay valid for the call),
// edges as (index, index, weight). Fills `order`, not `nodes`.
LouvainResult LouvainDetectIds(const std::vector<std::string_view>& ids,
                               const std::vector<std::tuple<int32_t, int32_t, double>>& edges, int64_t max_level);

// Node visits of local moving made in the process so far (for tests: a pass visits only the nodes
// a move changed, where the sums are exact).
uint64_t LouvainVisits();

// The level loop over an edge list (s, t, w) and extra nodes: at most `max_level` levels, stopping
// after the first level at which nothing merged.
LouvainResult LouvainDetect(const std::vector<std::tuple<std::string, std::string, double>>& edges,
                            const std::vector<std::string>& nodes, int64_t max_level);

}  // namespace qo::graph
