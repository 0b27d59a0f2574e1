/*
 * Turns string ids into dense node numbers and keeps one tenant's names, relations and chunk
 * memberships in slots those numbers index. Writes go through Intern, which makes the node when it
 * is new; reads go through Find, so asking about an unknown id adds nothing. Walks run over the
 * compact view Arcs keeps, while exports sum the relations source by source.
 */
#include "lib/graph/memory_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace qo::graph {

int32_t TenantGraph::Intern(std::string_view id) {
  auto it = index_.find(std::string(id));
  if (it != index_.end()) return it->second;
  // The number is taken before either container grows. ids_ and nodes_ grow together here, so one
  // number indexes both.
  int32_t node = static_cast<int32_t>(ids_.size());
  ids_.emplace_back(id);
  index_.emplace(ids_.back(), node);
  nodes_.emplace_back();
  return node;
}

int32_t TenantGraph::Find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? -1 : it->second;
}

bool TenantGraph::UpsertEntity(std::string_view id, std::string_view name, std::string_view type) {
  Node& node = nodes_[static_cast<size_t>(Intern(id))];
  // The node may already exist as a relation endpoint or a membership's entity; the flag, not the
  // node, makes it an entity. The first name and type stay: a later upsert changes neither.
  if (node.entity) return false;
  node.entity = true;
  node.name = name;
  node.type = type;
  ++entity_count_;
  return true;
}

bool TenantGraph::HasEntity(std::string_view id) const {
  int32_t node = Find(id);
  return node >= 0 && nodes_[static_cast<size_t>(node)].entity;
}

void TenantGraph::UpsertRelation(std::string_view source, std::string_view target, std::string_view type,
                                 double weight) {
  int32_t s = Intern(source);
  int32_t t = Intern(target);
  auto [it, fresh] = type_index_.try_emplace(std::string(type), static_cast<int32_t>(types_.size()));
  if (fresh) types_.emplace_back(type);
  int32_t ty = it->second;
  // Raised before the search, because an added weight makes the kept ArcView as stale as a new arc
  // does.
  ++relation_version_;
  Node& node = nodes_[static_cast<size_t>(s)];
  for (size_t i = 0; i < node.relations.size(); ++i) {
    Relation& r = node.relations[i];
    if (r.target == t && r.type == ty) {
      r.weight += weight;
      // arcs[i] mirrors relations[i], so both weights change together: 1.0 followed by 0.5 for the
      // same target and type leaves 1.5 in each.
      node.arcs[i].weight = r.weight;
      return;
    }
  }
  // Tested before the push, so a source enters sources_ once, at its first relation.
  if (node.relations.empty()) sources_.push_back(s);
  node.relations.push_back({t, ty, weight});
  node.arcs.push_back({t, weight});
  ++arc_count_;
}

void TenantGraph::AddMembership(std::string_view entity, std::string_view chunk) {
  Node& node = nodes_[static_cast<size_t>(Intern(entity))];
  if (node.chunk_set.emplace(chunk).second) node.chunks.emplace_back(chunk);
}

std::vector<Reached> TenantGraph::Neighbors(std::string_view start, int64_t depth) const {
  int32_t s = Find(start);
  // An id known just as a relation endpoint has a node but is no entity, and yields nothing.
  if (s < 0 || !nodes_[static_cast<size_t>(s)].entity) return {};
  std::shared_ptr<const ArcView> view = Arcs([] {});
  return BfsNeighborsWith([&view](int32_t node) { return view->Of(node); }, nodes_.size(), s, depth);
}

const std::vector<std::string>* TenantGraph::ChunksOf(std::string_view entity) const {
  int32_t node = Find(entity);
  if (node < 0) return nullptr;
  return &nodes_[static_cast<size_t>(node)].chunks;
}

std::vector<std::pair<std::string, double>> TenantGraph::ChunkScores(
    const std::vector<std::pair<std::string, double>>& weighted) const {
  std::vector<double> weights;
  weights.reserve(weighted.size());
  for (const auto& [id, w] : weighted) weights.push_back(w);
  return AggregateChunkScores(
      weighted.size(), [&](size_t i) { return ChunksOf(weighted[i].first); }, weights);
}

size_t TenantGraph::SumSourceRelations(size_t i, size_t from, size_t most, std::vector<EdgeSum>& out,
                                       qo::SteppedMap<int32_t, size_t>& at) const {
  const int32_t s = sources_[i];
  const std::vector<Relation>& relations = nodes_[static_cast<size_t>(s)].relations;
  // Capping `most` by what is left keeps the sum from overflowing: with 5 relations, from 2 and
  // most SIZE_MAX, it is 2 + 3 = 5.
  const size_t end = std::min(relations.size(), from + std::min(most, relations.size() - from));
  for (size_t k = from; k < end; ++k) {
    const Relation& r = relations[k];
    auto [it, fresh] = at.try_emplace(r.target, out.size());
    if (fresh) out.push_back(EdgeSum{s, r.target, 0.0});
    out[it->second].weight += r.weight;
  }
  return end;
}

std::vector<TenantGraph::EdgeSum> TenantGraph::ExportEdgeNodes() const {
  std::vector<EdgeSum> out;
  qo::SteppedMap<int32_t, size_t> at;
  for (size_t i = 0; i < sources_.size(); ++i) {
    // `at` is keyed by target alone, so entries left from one source would add the next source's
    // weights to the wrong edge.
    at.clear();
    SumSourceRelations(i, 0, SIZE_MAX, out, at);
  }
  return out;
}

std::vector<std::tuple<std::string, std::string, double>> TenantGraph::ExportEdges() const {
  std::vector<std::tuple<std::string, std::string, double>> out;
  for (const EdgeSum& e : ExportEdgeNodes()) {
    out.emplace_back(ids_[static_cast<size_t>(e.source)], ids_[static_cast<size_t>(e.target)], e.weight);
  }
  return out;
}

std::vector<std::string> TenantGraph::EntityIds() const {
  std::vector<std::string> out;
  out.reserve(entity_count_);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].entity) out.push_back(ids_[i]);
  }
  // std::string compares bytes as unsigned values, which for UTF-8 is code point order.
  std::sort(out.begin(), out.end());
  return out;
}

TenantGraph& MemoryGraph::Tenant(std::string_view tenant) {
  auto& slot = tenants_[std::string(tenant)];
  // The graph lives on the heap behind its slot, so the returned reference does not depend on
  // where the map keeps the slot.
  if (!slot) slot = std::make_unique<TenantGraph>();
  return *slot;
}

const TenantGraph* MemoryGraph::Find(std::string_view tenant) const {
  auto it = tenants_.find(std::string(tenant));
  return it == tenants_.end() ? nullptr : it->second.get();
}

}  // namespace qo::graph
