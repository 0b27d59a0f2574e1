// quarlo.runtime.knowledge.graph_store: the knowledge graph's model (normalize_entity, Entity,
// Relation, bfs_neighbors, aggregate_chunk_scores), the GraphStore interface and the in-memory
// store, whose graphs are kept per tenant in C++ (lib/graph).
#include "quarlo/runtime/knowledge/graph_store.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <string_view>
#include <memory>
#include <type_traits>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/sliced_drop.hpp"
#include "bridge/reexport.hpp"
#include "lib/graph/graph.hpp"
#include "lib/text/unicode.hpp"
#include "lib/graph/memory_graph.hpp"
#include "quarlo/core/tenancy.hpp"
#include "bridge/async.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::mod::runtime::knowledge::graph_common {

std::string Text(py::handle text, const char* what) { return qo::py::Utf8(text, what); }

std::string TenantKey(py::handle tenant) { return qo::py::Utf8(qo::mod::core::tenancy::ResolveTenant(tenant)); }

int64_t Depth(py::handle depth) { return qo::py::ReadCount(depth, "depth", LLONG_MIN); }  // past 64 bits: the ends

PyObject* NeighbourEntry(PyObject* id, int32_t hop, double weight) {
  static PyObject* const id_key = qo::py::Name("id");
  static PyObject* const hop_key = qo::py::Name("hop");
  static PyObject* const weight_key = qo::py::Name("weight");
  PyObject* entry = PyDict_New();
  if (entry == nullptr) return nullptr;
  PyObject* h = PyLong_FromLong(hop);
  PyObject* w = PyFloat_FromDouble(weight);
  bool ok = h != nullptr && w != nullptr && PyDict_SetItem(entry, id_key, id) == 0 &&
            PyDict_SetItem(entry, hop_key, h) == 0 && PyDict_SetItem(entry, weight_key, w) == 0;
  Py_XDECREF(h);
  Py_XDECREF(w);
  if (!ok) {
    Py_DECREF(entry);
    return nullptr;
  }
  return entry;
}

py::list NeighbourEntries(const std::vector<std::tuple<std::string, int32_t, double>>& reached) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(reached.size()));
  if (list == nullptr) throw py::error_already_set();
  py::list out = py::reinterpret_steal<py::list>(list);
  Py_ssize_t i = 0;
  qo::py::GilTurns turns;
  for (const auto& [id, hop, weight] : reached) {
    turns.Step();
    py::str text = qo::py::FromUtf8(id);
    PyObject* entry = NeighbourEntry(text.ptr(), hop, weight);
    if (entry == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list, i++, entry);
  }
  return out;
}

std::vector<std::pair<std::string, double>> WeightedPairs(py::handle weighted) {
  std::vector<std::pair<std::string, double>> out;
  qo::py::GilTurns turns;
  for (py::handle item : weighted.attr("items")()) {
    turns.Step();
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    std::string id = Text(pair[0], "entity id");
    const double weight = *qo::py::ReadNumber(pair[1], "weight", qo::py::kAsFloat);
    out.emplace_back(std::move(id), weight);
  }
  return out;
}

py::str TextForm(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::str>(value);
  return py::str(value);
}

}  // namespace qo::mod::runtime::knowledge::graph_common

namespace qo::mod::runtime::knowledge::graph_store {

namespace py = pybind11;
namespace kg = qo::mod::runtime::knowledge::graph_common;

namespace {

struct Entity {
  py::object id, name, type;
};
struct Relation {
  py::object source_id, target_id, type, weight;
};

// The graphs, and per tenant the Python str of each node id, made once (walks hand out many).
struct MemoryStore {
  qo::graph::MemoryGraph graph;
  qo::SteppedMap<std::string, std::vector<py::object>> names;

  MemoryStore() = default;
  MemoryStore(MemoryStore&&) = default;
  MemoryStore& operator=(MemoryStore&&) = default;
  ~MemoryStore();
};

py::str NormalizeEntity(py::object name) { return qo::py::FromUtf8(qo::graph::NormalizeEntity(kg::Text(name, "name"))); }

// Nodes (or entries) past which a call's own C++ tables are freed on a pool thread: each entry of a
// stepped table is an allocation of its own, and 100,000 of them take milliseconds to free.
constexpr size_t kFreeOnPoolNodes = 16 * 1024;

// A large graph let go: its names (the last the first) are let go a few hundred a step, threads
// waiting for the GIL let in between (OfferWhileFreeing), and its C++ tables are freed on a pool
// thread.
MemoryStore::~MemoryStore() {
  std::size_t freed = 0;
  for (auto& [ns, ids] : names) {
    while (!ids.empty()) {
      ids.pop_back();
      qo::py::OfferWhileFreeing();
      ++freed;
    }
  }
  if (freed + graph.NodeCount() < kFreeOnPoolNodes || qo::py::IsFinalizing()) return;
  struct Left {
    qo::graph::MemoryGraph graph;
    qo::SteppedMap<std::string, std::vector<py::object>> names;  // emptied: C++ only
  };
  qo::parallel::FreeOnPool(Left{std::move(graph), std::move(names)});
}

// bfs_neighbors over a Python adjacency: ids are compared as Python compares them.
py::list BfsNeighborsPy(py::object adj, py::object entity_id, py::object depth_obj) {
  int64_t depth = kg::Depth(depth_obj);
  py::list out;
  if (depth < 1) return out;
  py::dict index;  // id -> node number
  std::vector<py::object> ids;
  auto node_of = [&](py::handle id) -> int32_t {
    PyObject* found = PyDict_GetItemWithError(index.ptr(), id.ptr());
    // own number: a node number this table holds
    if (found != nullptr) return static_cast<int32_t>(PyLong_AsLong(found));
    if (PyErr_Occurred()) throw py::error_already_set();
    int32_t n = static_cast<int32_t>(ids.size());
    index[id] = py::int_(n);
    ids.push_back(py::reinterpret_borrow<py::object>(id));
    return n;
  };
  int32_t start = node_of(entity_id);
  qo::graph::Adjacency arcs;
  qo::py::GilTurns turns;
  for (py::handle item : adj.attr("items")()) {
    turns.Step();
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    int32_t s = node_of(pair[0]);
    if (static_cast<size_t>(s) >= arcs.size()) arcs.resize(static_cast<size_t>(s) + 1);
    std::vector<qo::graph::Arc> list;
    for (py::handle arc : py::iter(pair[1])) {
      turns.Step();
      py::tuple t = py::reinterpret_borrow<py::tuple>(arc);
      int32_t target = node_of(t[0]);
      list.push_back({target, *qo::py::ReadNumber(t[1], "weight", qo::py::kAsFloat)});
    }
    arcs[static_cast<size_t>(s)] = std::move(list);
  }
  PyObject* id_key = qo::py::Name("id");
  PyObject* hop_key = qo::py::Name("hop");
  PyObject* weight_key = qo::py::Name("weight");
  // The walk reads this call's own arcs: it lets threads waiting for the GIL in as it goes.
  std::vector<qo::graph::Reached> reached =
      qo::graph::BfsNeighborsStepped(arcs, start, depth, [&turns] { turns.Step(); });
  for (const qo::graph::Reached& r : reached) {
    turns.Step();
    py::dict entry;
    entry[id_key] = ids[static_cast<size_t>(r.node)];
    entry[hop_key] = py::int_(r.hop);
    entry[weight_key] = py::float_(r.weight);
    out.append(std::move(entry));
  }
  // The node numbers the call made, and its arcs, are let go a step at a time (freed on this
  // thread: a pool thread freeing them would contend with this one's next allocations). The numbers
  // go by DropInSteps, which empties the dict by popitem: the caller's ids are not hashed again (a
  // hash may have changed since, or raise now).
  qo::py::DropInSteps(index.release().ptr());
  while (!arcs.empty()) {
    arcs.pop_back();
    turns.Step();
  }
  return out;
}

py::dict AggregateChunkScoresPy(py::object membership, py::object weighted) {
  py::dict scores;
  py::object empty = py::tuple();
  qo::py::GilTurns turns;
  for (py::handle item : weighted.attr("items")()) {
    turns.Step();
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    py::object chunks = membership.attr("get")(pair[0], empty);
    for (py::handle chunk : py::iter(chunks)) {
      turns.Step();
      PyObject* found = PyDict_GetItemWithError(scores.ptr(), chunk.ptr());
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      py::object base = found != nullptr ? py::reinterpret_borrow<py::object>(found) : py::object(py::float_(0.0));
      scores[chunk] = base + pair[1];
    }
  }
  return scores;
}

MemoryStore& Store(py::handle self) { return qo::py::Self<MemoryStore>(self); }

py::object UpsertEntity(py::object self, py::object name, py::object type, py::object tenant) {
  std::string text = kg::Text(name, "name");
  std::string eid = qo::graph::NormalizeEntity(text);
  if (eid.empty()) return py::str("");
  std::string t = kg::TenantKey(tenant);
  std::string ty = kg::Text(type, "type");
  Store(self).graph.Tenant(t).UpsertEntity(eid, qo::text::StripSpace(text), ty);
  return qo::py::FromUtf8(eid);
}

py::object UpsertRelation(py::object self, py::object source, py::object target, py::object type, py::object weight,
                          py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::string s = kg::Text(source, "source_id"), d = kg::Text(target, "target_id"), ty = kg::Text(type, "type");
  double w = *qo::py::ReadScore(weight, "weight", false);
  Store(self).graph.Tenant(t).UpsertRelation(s, d, ty, w);
  return py::none();
}

py::object AddMembership(py::object self, py::object entity, py::object chunk, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::string e = kg::Text(entity, "entity_id"), c = kg::Text(chunk, "chunk_id");
  Store(self).graph.Tenant(t).AddMembership(e, c);
  return py::none();
}

py::object ResolveEntities(py::object self, py::object names, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  const qo::graph::TenantGraph* g = nullptr;
  py::list out;
  qo::SteppedSet<std::string> seen;
  qo::py::GilTurns turns;
  for (py::handle name : py::iter(names)) {
    turns.Step();
    // Found again after each step: another thread may have stored the tenant's first entity.
    g = Store(self).graph.Find(t);
    std::string eid = qo::graph::NormalizeEntity(kg::Text(name, "name"));
    if (eid.empty() || seen.count(eid) != 0 || g == nullptr || !g->HasEntity(eid)) continue;
    seen.insert(eid);
    out.append(qo::py::FromUtf8(eid));
  }
  if (seen.size() >= kFreeOnPoolNodes) qo::parallel::FreeOnPool(std::move(seen));
  return out;
}

py::object Neighbors(py::object self, py::object entity_id, py::object depth, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::string start = kg::Text(entity_id, "entity_id");
  int64_t d = kg::Depth(depth);
  MemoryStore& store = Store(self);
  const qo::graph::TenantGraph* g = store.graph.Find(t);
  if (g == nullptr || !g->HasEntity(start)) return py::list();
  // The arcs' view is made (when the relations changed) and walked with threads waiting for the GIL
  // let in as they go: the view is this call's to keep, whatever another thread writes meanwhile;
  // a tenant's graph stays where it is once made.
  qo::py::GilTurns turns;
  auto step = [&turns] { turns.Step(); };
  const int32_t s = g->Find(start);
  std::shared_ptr<const qo::graph::ArcView> view = g->Arcs(step);
  std::vector<qo::graph::Reached> reached = qo::graph::BfsNeighborsWith(
      [&view](int32_t node) { return view->Of(node); }, g->NodeCount(), s, d, step);
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(reached.size()));
  if (list == nullptr) throw py::error_already_set();
  py::list out = py::reinterpret_steal<py::list>(list);
  Py_ssize_t i = 0;
  for (const qo::graph::Reached& r : reached) {
    // The list is filled in order and handed out only at the end: the holes past `i` are never
    // read while other threads have the GIL. The graph and the names are looked up again after
    // each step (they only grow).
    turns.Step();
    g = store.graph.Find(t);
    std::vector<py::object>& names = store.names[t];
    size_t node = static_cast<size_t>(r.node);
    if (node >= names.size()) names.resize(g->NodeCount());
    py::object& name = names[node];
    if (!name) name = qo::py::FromUtf8(g->Id(r.node));
    PyObject* entry = kg::NeighbourEntry(name.ptr(), r.hop, r.weight);
    if (entry == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list, i++, entry);
  }
  return out;
}

// Chunk scores summed one weighted entity at a time, in the order chunks are first reached. The
// tally keys each chunk by its own copy of the id (a deque's items stay where they are), so that the
// graph may change while threads waiting for the GIL have it.
class ChunkTally {
 public:
  void Add(const std::string& chunk, double weight) {
    auto [it, fresh] = at_.try_emplace(Key{chunk}, nullptr);
    if (fresh) {
      it->second = &scores_.emplace_back(chunk, 0.0);
      it->first.text = it->second->first;  // the same text, so the same hash and place
    }
    it->second->second += weight;
  }
  const std::deque<std::pair<std::string, double>>& scores() const { return scores_; }
  size_t size() const { return scores_.size(); }

 private:
  // A chunk's text, the caller's until the tally has its own copy.
  struct Key {
    mutable std::string_view text;
    bool operator==(const Key& other) const { return text == other.text; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<std::string_view>{}(k.text); }
  };
  std::deque<std::pair<std::string, double>> scores_;
  qo::SteppedMap<Key, std::pair<std::string, double>*, KeyHash> at_;
};

py::object ChunksForEntities(py::object self, py::object weighted, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  auto pairs = kg::WeightedPairs(weighted);
  py::dict out;
  MemoryStore& store = Store(self);
  // A tenant's graph stays where it is once made; its nodes' chunk lists are looked up again after
  // each step that let the GIL go (another thread may add a membership meanwhile).
  const qo::graph::TenantGraph* g = store.graph.Find(t);
  if (g == nullptr) return out;
  qo::py::GilTurns turns;
  ChunkTally tally;
  for (const auto& [entity, weight] : pairs) {
    turns.Step();
    const std::vector<std::string>* chunks = g->ChunksOf(entity);
    for (size_t i = 0; chunks != nullptr && i < chunks->size(); ++i) {
      tally.Add((*chunks)[i], weight);
      if (turns.Step()) chunks = g->ChunksOf(entity);
    }
  }
  for (const auto& [chunk, score] : tally.scores()) {
    turns.Step();
    out[qo::py::FromUtf8(chunk)] = py::float_(score);
  }
  // The tally moves as a whole (its keys view its own deque's texts, which a move keeps in place).
  if (tally.size() >= kFreeOnPoolNodes) qo::parallel::FreeOnPool(std::move(tally));
  return out;
}

py::object ExportEdges(py::object self, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  py::list out;
  MemoryStore& store = Store(self);
  const qo::graph::TenantGraph* g = store.graph.Find(t);
  if (g == nullptr) return out;
  // A source at a time, in order; each node's str is made once (and kept, as the walks keep theirs).
  // A tenant's graph and its names stay where they are once made; between steps another thread
  // may add relations and sources, which the export meets when their source's turn comes.
  std::vector<py::object>& names = store.names[t];
  std::vector<qo::graph::TenantGraph::EdgeSum> edges;
  qo::SteppedMap<int32_t, size_t> at;
  qo::py::GilTurns turns;
  constexpr size_t kRelationsAStep = 16;
  for (size_t i = 0; i < g->SourceCount(); ++i) {
    // The source's relations summed per target a few at a time (a hub may have millions), then its edges.
    edges.clear();
    at.clear();
    for (size_t from = 0; from < g->RelationCount(i);) {
      turns.Step();
      from = g->SumSourceRelations(i, from, kRelationsAStep, edges, at);
    }
    for (const qo::graph::TenantGraph::EdgeSum& e : edges) {
      // Steps between edges only: no reference into `names` is held across one.
      turns.Step();
      if (names.size() < g->NodeCount()) names.resize(g->NodeCount());
      for (int32_t node : {e.source, e.target}) {
        py::object& name = names[static_cast<size_t>(node)];
        if (!name) name = qo::py::FromUtf8(g->Id(node));
      }
      out.append(py::make_tuple(names[static_cast<size_t>(e.source)], names[static_cast<size_t>(e.target)], e.weight));
    }
    // A hub's targets are many entries of the table, each an allocation: let go a step at a time.
    for (const qo::graph::TenantGraph::EdgeSum& e : edges) {
      at.erase(e.target);
      turns.Step();
    }
  }
  return out;
}

// Ids past which they are sorted without the GIL (4,096 take some 300 microseconds).
constexpr size_t kSortIdsWithGil = 4096;

py::object EntityIds(py::object self, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  py::list out;
  const qo::graph::TenantGraph* g = Store(self).graph.Find(t);
  if (g == nullptr) return out;
  // Views of the ids (which stay where and as they are while the store lives), gathered a step at a
  // time, sorted by code point (UTF-8 bytes) without the GIL when many, then made a step at a time.
  qo::py::GilTurns turns;
  std::vector<std::string_view> ids;
  for (size_t i = 0; i < g->NodeCount(); ++i) {
    turns.Step();
    if (g->IsEntity(static_cast<int32_t>(i))) ids.push_back(g->Id(static_cast<int32_t>(i)));
  }
  if (ids.size() >= kSortIdsWithGil) {
    qo::py::ReleasedGil released;
    std::sort(ids.begin(), ids.end());
  } else {
    std::sort(ids.begin(), ids.end());
  }
  // Grown by appends: the list is tracked, so another thread let in meanwhile may find it (through
  // gc.get_objects) and must never meet an empty place in it.
  out = py::list();
  for (size_t i = 0; i < ids.size(); ++i) {
    turns.Step();
    py::object id = qo::py::FromUtf8(ids[i]);
    if (PyList_Append(out.ptr(), id.ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

void BindModel(py::module_& m) {
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.tenancy", {"resolve_tenant"});
  qo::py::DefFunction(m, "normalize_entity", &NormalizeEntity, "name: str",
                      "The entity id of `name`: surrounding white space removed, Unicode full lower-casing, inner\n"
                      "white-space runs collapsed to one blank. Empty for a blank name.");
  qo::py::DefFunction(m, "bfs_neighbors", &BfsNeighborsPy,
                      "adj: dict[str, list[tuple[str, float]]], entity_id: str, depth: int",
                      "The weighted breadth-first walk from `entity_id`: one {\"id\", \"hop\", \"weight\"} entry per entity\n"
                      "reached within `depth` levels, at its first level and by its first path; weight is 0.5**hop\n"
                      "times the product of the relation weights along that path. A large map lets other threads run "
                      "every few arcs while it is read, as a Python loop would: `adj` is read whole, as iterating its "
                      "items reads it (a dict changed in size meanwhile raises RuntimeError), before the walk, which "
                      "reads only that copy.");
  qo::py::DefFunction(m, "aggregate_chunk_scores", &AggregateChunkScoresPy,
                      "membership: dict[str, set[str]], weighted: dict[str, float]",
                      "Chunk scores: each chunk's sum of the weights of the weighted entities that occur in it. Many "
                      "weights let other threads run every few chunks, as a Python loop would: `weighted` and each "
                      "membership set are read as iterating them reads them (one changed in size meanwhile raises "
                      "RuntimeError).");
  qo::py::Record<Entity>(m, "Entity", "A named entity of the knowledge graph.")
      .field("id", &Entity::id)
      .field("name", &Entity::name)
      .field("type", &Entity::type, py::object(py::str("UNKNOWN")));
  qo::py::Record<Relation>(m, "Relation", "A typed, weighted, directed relation between two entity ids.")
      .field("source_id", &Relation::source_id)
      .field("target_id", &Relation::target_id)
      .field("type", &Relation::type)
      .field("weight", &Relation::weight, py::object(py::float_(1.0))).number();
}

py::object BindInterface(py::module_& m) {
  py::object base = qo::py::MakeAbstractClass(
      m, "GraphStore", "A knowledge graph of entities, relations and chunk memberships, kept per tenant namespace.");
  qo::py::AbstractAsyncMethod(base, "upsert_entity",
                              "self, name: str, type: str = 'UNKNOWN', *, tenant: str | None = None",
                              "Stores the entity of `name` unless it exists; returns its id ('' for a blank name).");
  qo::py::AbstractAsyncMethod(
      base, "upsert_relation",
      "self, source_id: str, target_id: str, type: str, *, weight: float = 1.0, tenant: str | None = None",
      "Adds `weight` to the relation (source, target, type), storing it when new.");
  qo::py::AbstractAsyncMethod(base, "add_membership",
                              "self, entity_id: str, chunk_id: str, *, tenant: str | None = None",
                              "Records that the entity occurs in the chunk.");
  qo::py::AbstractAsyncMethod(base, "resolve_entities", "self, names: list[str], *, tenant: str | None = None",
                              "The ids of the names that are stored entities, each once, in order.");
  qo::py::AbstractAsyncMethod(base, "neighbors",
                              "self, entity_id: str, *, depth: int = 1, tenant: str | None = None",
                              "The weighted breadth-first walk from a stored entity (empty otherwise).");
  qo::py::AbstractAsyncMethod(base, "chunks_for_entities",
                              "self, weighted: dict[str, float], *, tenant: str | None = None",
                              "Chunk scores: per chunk, the sum of the weights of the given entities in it.");
  qo::py::AbstractAsyncMethod(base, "export_edges", "self, tenant: str | None = None",
                              "One (source, target, summed weight) triple per ordered pair with a relation.");
  qo::py::AbstractAsyncMethod(base, "entity_ids", "self, tenant: str | None = None",
                              "The tenant's entity ids in ascending code-point order.");
  qo::py::FinishAbstractClass(base);
  return base;
}

void BindMemoryStore(py::module_& m, py::object base) {
  py::class_<MemoryStore> cls(m, "InMemoryGraphStore",
                              "The knowledge graph of every tenant in process memory, indexed per tenant; nothing\n"
                              "persists. Operations complete without suspending.");
  cls.def(py::init([] { return MemoryStore(); }));
  cls.def_static("_t", [](py::object tenant) { return qo::mod::core::tenancy::ResolveTenant(tenant); }, py::arg("tenant"));
  auto def = [&](const char* name, py::object impl, const char* params, const char* doc) {
    qo::py::DefAsyncImmediate(cls, name, impl, params, doc);
  };
  def("upsert_entity", qo::py::MakeFast("upsert_entity", &UpsertEntity),
      "self, name: str, type: str = 'UNKNOWN', *, tenant: str | None = None",
      "Stores the entity of `name` (id: normalize_entity(name)) unless the tenant has it; returns the id.");
  def("upsert_relation", qo::py::MakeFast("upsert_relation", &UpsertRelation),
      "self, source_id: str, target_id: str, type: str, *, weight: float = 1.0, tenant: str | None = None",
      "Adds `weight` to the relation (source, target, type), storing it when new.");
  def("add_membership", qo::py::MakeFast("add_membership", &AddMembership),
      "self, entity_id: str, chunk_id: str, *, tenant: str | None = None", "Records the pair once.");
  def("resolve_entities", qo::py::MakeFast("resolve_entities", &ResolveEntities),
      "self, names: list[str], *, tenant: str | None = None",
      "The ids of the names that are stored entities of the tenant, each once, in order of first occurrence.");
  def("neighbors", qo::py::MakeFast("neighbors", &Neighbors),
      "self, entity_id: str, *, depth: int = 1, tenant: str | None = None",
      "bfs_neighbors over the tenant's relations from a stored entity; [] when it is none.");
  def("chunks_for_entities", qo::py::MakeFast("chunks_for_entities", &ChunksForEntities),
      "self, weighted: dict[str, float], *, tenant: str | None = None",
      "aggregate_chunk_scores over the tenant's memberships of the weighted entities.");
  def("export_edges", qo::py::MakeFast("export_edges", &ExportEdges), "self, tenant: str | None = None",
      "The tenant's edges as (source, target, summed weight), in order of first creation.");
  def("entity_ids", qo::py::MakeFast("entity_ids", &EntityIds), "self, tenant: str | None = None",
      "The tenant's entity ids, ascending by code point.");
  base.attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge graph: entity ids, relations, the weighted breadth-first walk, chunk scoring, the\n"
            "GraphStore interface and the in-memory store.";
  BindModel(m);
  py::object base = BindInterface(m);
  BindMemoryStore(m, base);
  m.attr("__all__") = py::list(py::make_tuple("Entity", "GraphStore", "InMemoryGraphStore", "Relation",
                                              "aggregate_chunk_scores", "bfs_neighbors", "normalize_entity",
                                              "resolve_tenant"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::graph_store

namespace qo::modules {
void BindRuntimeKnowledgeGraphStore(pybind11::module_& m) { qo::mod::runtime::knowledge::graph_store::Bind(m); }
}  // namespace qo::modules
