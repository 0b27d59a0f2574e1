// The in-memory knowledge graph of every tenant: entities, typed weighted directed relations and
// entity-chunk memberships, indexed per tenant so that every operation costs what one tenant's
// graph costs.
//
// Orders the stores' results depend on: relations of one source in the order they were first
// upserted (one per (target, type), weights summed); sources in the order of their first relation;
// a membership's chunks in the order first added.
//
// Concurrency: not synchronised: the in-memory store calls it with the GIL held. A walk that lets
// other threads in between its steps walks an ArcView, which nothing changes once made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/stepped_map.hpp"
#include "lib/graph/graph.hpp"

namespace qo::graph {

struct Relation {
  int32_t target;
  int32_t type;  // into TenantGraph's type table
  double weight;
};

// Every node's arcs at once, for walks (offsets into one array): made from a tenant's graph and not
// changed after, so that a walk may go on while the graph changes.
struct ArcView {
  std::vector<uint32_t> offsets{0};  // node i's arcs: arcs[offsets[i], offsets[i + 1])
  std::vector<Arc> arcs;
  uint64_t version = 0;  // the graph's relation version when it began to be made
  std::span<const Arc> Of(int32_t node) const {
    if (static_cast<size_t>(node) + 1 >= offsets.size()) return {};  // a node made since has no arcs here
    return {arcs.data() + offsets[static_cast<size_t>(node)],
            offsets[static_cast<size_t>(node) + 1] - offsets[static_cast<size_t>(node)]};
  }
};

// One tenant's graph. Every id seen (entity, relation endpoint, membership) gets a node number.
class TenantGraph {
 public:
  // The node of `id`, made when new.
  int32_t Intern(std::string_view id);
  // The node of `id`, or -1.
  int32_t Find(std::string_view id) const;
  const std::string& Id(int32_t node) const { return ids_[static_cast<size_t>(node)]; }
  size_t NodeCount() const { return ids_.size(); }

  // Stores the entity when new; returns whether it was new.
  bool UpsertEntity(std::string_view id, std::string_view name, std::string_view type);
  bool HasEntity(std::string_view id) const;
  bool IsEntity(int32_t node) const { return nodes_[static_cast<size_t>(node)].entity; }
  void UpsertRelation(std::string_view source, std::string_view target, std::string_view type, double weight);
  void AddMembership(std::string_view entity, std::string_view chunk);

  // The walk of `neighbors` from `start` (which must be a stored entity; empty otherwise).
  std::vector<Reached> Neighbors(std::string_view start, int64_t depth) const;
  // The arcs' view for walks: the one kept while no relation changed since it began, else one made
  // now and kept. step() is called after every kArcsAStep arcs copied; the graph may change there
  // (what a node holds is read again after each step), and the view then holds each node's arcs as
  // they were when it was copied (the next call makes another).
  template <class Step>
  std::shared_ptr<const ArcView> Arcs(Step&& step) const;
  // Chunk scores of the given (entity id, weight) pairs, in order.
  std::vector<std::pair<std::string, double>> ChunkScores(const std::vector<std::pair<std::string, double>>& weighted) const;
  // (source, target, summed weight) per ordered pair, in order of first creation.
  std::vector<std::tuple<std::string, std::string, double>> ExportEdges() const;
  // The same by node number (Id gives each node's id): no id is copied.
  struct EdgeSum {
    int32_t source, target;
    double weight;
  };
  std::vector<EdgeSum> ExportEdgeNodes() const;
  // The same a piece at a time: how many nodes have relations, and the `i`-th of them in that order
  // (ExportEdgeNodes is every source's edges in turn). SumSourceRelations adds the `i`-th source's
  // relations from `from` on, at most `most` of them, to its edges in `out` (`at`: target ->
  // position in `out`, empty at a source's first call), and returns where the next call starts; the
  // source is done when that is its relation count. Sources and relations are only added: a walk
  // that lets the graph change between calls meets each source once, with each relation's weight
  // as it is when the walk reaches it.
  size_t SourceCount() const { return sources_.size(); }
  size_t RelationCount(size_t i) const { return nodes_[static_cast<size_t>(sources_[i])].relations.size(); }
  size_t SumSourceRelations(size_t i, size_t from, size_t most, std::vector<EdgeSum>& out,
                            qo::SteppedMap<int32_t, size_t>& at) const;
  // The stored entities' ids, ascending by code point. (An id, once made, stays where it is and as it
  // is: a caller may keep views of them, IsEntity and Id giving them node by node.)
  std::vector<std::string> EntityIds() const;
  // The chunks of `entity`, or null.
  const std::vector<std::string>* ChunksOf(std::string_view entity) const;

 private:
  struct Node {
    bool entity = false;
    std::string name, type;
    std::vector<Arc> arcs;          // the walk's view of `relations`
    std::vector<Relation> relations;
    std::vector<std::string> chunks;
    qo::SteppedSet<std::string> chunk_set;
  };
  // Grown one entity or relation at a time by the caller's writes: none of them moves what it holds
  // as it grows (the index moves a few entries a write).
  std::deque<std::string> ids_;
  qo::SteppedMap<std::string, int32_t> index_;
  std::deque<Node> nodes_;
  std::vector<int32_t> sources_;  // nodes with relations, in order of their first relation
  // The walks' compact view of every node's arcs, made again on the first walk after a relation
  // changed: a walk then reads contiguous memory instead of one list per node.
  uint64_t relation_version_ = 1;
  size_t arc_count_ = 0;
  mutable std::shared_ptr<const ArcView> arcs_;
  std::vector<std::string> types_;
  qo::SteppedMap<std::string, int32_t> type_index_;
  size_t entity_count_ = 0;
};

// Every tenant's graph, by tenant namespace.
class MemoryGraph {
 public:
  TenantGraph& Tenant(std::string_view tenant);
  // The tenant's graph, or null when it has none.
  const TenantGraph* Find(std::string_view tenant) const;
  // Every tenant's nodes.
  size_t NodeCount() const {
    size_t n = 0;
    for (const auto& [tenant, graph] : tenants_) n += graph->NodeCount();
    return n;
  }

 private:
  qo::SteppedMap<std::string, std::unique_ptr<TenantGraph>> tenants_;
};

template <class Step>
std::shared_ptr<const ArcView> TenantGraph::Arcs(Step&& step) const {
  if (arcs_ && arcs_->version == relation_version_) return arcs_;
  // The old view's storage is reused when no walk holds it any longer (its pages are in place).
  std::shared_ptr<ArcView> view;
  if (arcs_ && arcs_.use_count() == 1) {
    view = std::const_pointer_cast<ArcView>(std::move(arcs_));
    arcs_.reset();
    view->arcs.clear();
    view->offsets.assign(1, 0);
  } else {
    view = std::make_shared<ArcView>();
  }
  view->version = relation_version_;
  const size_t nodes = nodes_.size();  // nodes made meanwhile have no arcs in the view
  // Room for some growth: a graph written between walks would otherwise make every view anew.
  if (view->offsets.capacity() < nodes + 1) view->offsets.reserve(nodes + 1 + nodes / 8);
  if (view->arcs.capacity() < arc_count_) view->arcs.reserve(arc_count_ + arc_count_ / 8);
  size_t copied = 0;  // arcs (and nodes) since the last step
  for (size_t i = 0; i < nodes; ++i) {
    // A node's arcs a piece at a time (a hub may have millions), read again after each step (the
    // node stays where it is; its list may grow and move meanwhile).
    const Node& node = nodes_[i];
    for (size_t k = 0;;) {
      const std::vector<Arc>& arcs = node.arcs;
      if (k >= arcs.size()) break;
      const size_t end = std::min(arcs.size(), k + kArcsAStep);
      view->arcs.insert(view->arcs.end(), arcs.begin() + static_cast<std::ptrdiff_t>(k),
                        arcs.begin() + static_cast<std::ptrdiff_t>(end));
      copied += end - k;
      k = end;
      if (copied >= kArcsAStep) {
        copied = 0;
        step();
      }
    }
    view->offsets.push_back(static_cast<uint32_t>(view->arcs.size()));
    if (++copied >= kArcsAStep) {
      copied = 0;
      step();
    }
  }
  if (!arcs_ || arcs_->version <= view->version) arcs_ = view;
  return view;
}

}  // namespace qo::graph
