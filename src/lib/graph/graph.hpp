// The knowledge graph's kernels: the entity-id rule, the weighted breadth-first walk over an
// adjacency and the summing of entity weights into chunk scores.
//
// Ids are interned: an adjacency is a compact array of nodes 0..n-1, each with its outgoing
// (target, weight) pairs in the order the store keeps them; callers map their text ids to node
// numbers and back.
//
// Concurrency: pure functions on their arguments; any thread, no Python. The walk keeps its visited
// marks in a per-thread scratch array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qo::graph {

// The entity id of `name`: white space (Unicode Zs, bidirectional WS, B and S) trimmed, the full
// Unicode lower-case mapping applied, inner white-space runs collapsed to one blank.
std::string NormalizeEntity(std::string_view name);

struct Arc {
  int32_t target;
  double weight;
};

// Outgoing arcs per node, in the store's order; a node without arcs has an empty list.
using Adjacency = std::vector<std::vector<Arc>>;

// One entry of a walk: the node reached, the level it was first reached at (1 = direct successor)
// and 0.5^hop times the product of the relation weights along the first path that reached it.
struct Reached {
  int32_t node;
  int32_t hop;
  double weight;
};

// Breadth-first walk from `start` for at most `depth` levels: each node once, at the first level and
// by the first path (frontier order, then arc order) that reaches it; the start never. Stops early
// when a level reaches nothing new. `start` may be outside the adjacency (no arcs).
std::vector<Reached> BfsNeighbors(const Adjacency& adj, int32_t start, int64_t depth);

// The same over an adjacency given as a callback: arcs(node) returns the node's arcs as a span.
// `node_count` bounds the node numbers.
template <class ArcsOf>
std::vector<Reached> BfsNeighborsWith(ArcsOf&& arcs, size_t node_count, int32_t start, int64_t depth);
// The same, calling step() once kArcsAStep or more arcs were read since the last call (a caller that
// lets other threads in there keeps what `arcs` returns unchanged meanwhile).
inline constexpr uint32_t kArcsAStep = 64;
template <class ArcsOf, class Step>
std::vector<Reached> BfsNeighborsWith(ArcsOf&& arcs, size_t node_count, int32_t start, int64_t depth, Step&& step);
// BfsNeighbors over `adj` with step() called as above.
template <class Step>
std::vector<Reached> BfsNeighborsStepped(const Adjacency& adj, int32_t start, int64_t depth, Step&& step);

// Per-thread visited marks for walks over graphs of up to `n` nodes: a generation-stamped array.
class VisitedMarks {
 public:
  static VisitedMarks& ForThread();
  // Starts a new walk over `n` nodes; every node unmarked.
  void Reset(size_t n);
  // Marks `node`; false when it was marked already in this walk.
  bool Mark(int32_t node) {
    uint32_t& s = stamps_[static_cast<size_t>(node)];
    if (s == generation_) return false;
    s = generation_;
    return true;
  }

 private:
  std::vector<uint32_t> stamps_;
  uint32_t generation_ = 0;
};

template <class ArcsOf>
std::vector<Reached> BfsNeighborsWith(ArcsOf&& arcs, size_t node_count, int32_t start, int64_t depth) {
  return BfsNeighborsWith(arcs, node_count, start, depth, [] {});
}

template <class Step>
std::vector<Reached> BfsNeighborsStepped(const Adjacency& adj, int32_t start, int64_t depth, Step&& step) {
  size_t n = adj.size();
  if (start >= 0 && static_cast<size_t>(start) >= n) n = static_cast<size_t>(start) + 1;
  return BfsNeighborsWith(
      [&adj](int32_t node) -> std::span<const Arc> {
        if (static_cast<size_t>(node) >= adj.size()) return {};
        return adj[static_cast<size_t>(node)];
      },
      n, start, depth, step);
}

template <class ArcsOf, class Step>
std::vector<Reached> BfsNeighborsWith(ArcsOf&& arcs, size_t node_count, int32_t start, int64_t depth, Step&& step) {
  std::vector<Reached> out;
  if (depth < 1) return out;
  VisitedMarks& visited = VisitedMarks::ForThread();
  visited.Reset(node_count);
  visited.Mark(start);
  std::vector<std::pair<int32_t, double>> frontier{{start, 1.0}}, next;
  double decay = 1.0;
  size_t read = 0;  // arcs since the last step
  for (int64_t hop = 1; hop <= depth; ++hop) {
    decay *= 0.5;  // 0.5^hop, exact for every hop a graph can have
    next.clear();
    for (const auto& [node, path_weight] : frontier) {
      const std::span<const Arc> all(arcs(node));
      // A node's arcs a piece at a time (a hub may have millions), a step after each piece that
      // ends kArcsAStep or more arcs since the last.
      for (size_t from = 0; from < all.size(); from += kArcsAStep) {
        for (const Arc& arc : all.subspan(from, std::min<size_t>(kArcsAStep, all.size() - from))) {
          if (!visited.Mark(arc.target)) continue;
          double w = path_weight * arc.weight;
          out.push_back({arc.target, static_cast<int32_t>(hop), decay * w});
          next.emplace_back(arc.target, w);
        }
        read += std::min<size_t>(kArcsAStep, all.size() - from);
        if (read >= kArcsAStep) {
          read = 0;
          step();
        }
      }
    }
    frontier.swap(next);
    if (frontier.empty()) break;
  }
  return out;
}

// Chunk scores: for each (entity, weight) of `weighted`, in order, the weight is added to every chunk
// of the entity's membership list (`chunks_of(entity_index)` returns the chunk list or null).
// Returns (chunk, score) in the order chunks were first reached.
template <class ChunksOf>
std::vector<std::pair<std::string, double>> AggregateChunkScores(size_t count, ChunksOf&& chunks_of,
                                                                 const std::vector<double>& weights);

}  // namespace qo::graph

#include <unordered_map>

namespace qo::graph {

template <class ChunksOf>
std::vector<std::pair<std::string, double>> AggregateChunkScores(size_t count, ChunksOf&& chunks_of,
                                                                 const std::vector<double>& weights) {
  std::vector<std::pair<std::string, double>> out;
  std::unordered_map<std::string_view, size_t> at;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<std::string>* chunks = chunks_of(i);
    if (chunks == nullptr) continue;
    for (const std::string& chunk : *chunks) {
      auto [it, fresh] = at.try_emplace(chunk, out.size());
      if (fresh) out.emplace_back(chunk, 0.0);
      out[it->second].second += weights[i];
    }
  }
  return out;
}

}  // namespace qo::graph
