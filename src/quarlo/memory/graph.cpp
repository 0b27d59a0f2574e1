// quarlo.memory.graph: MemoryGraph keeps directed, named links between memory records in memory,
// per tenant namespace; it rebuilds a namespace's links from the stored records once (through a
// record source) before its first query, and answers traversals, link listings, deletions and
// contradiction reports.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/bridge.hpp"
#include "bridge/held_untracked.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "lib/base/small_table.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/parallel/pool.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/memory/contradiction.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::graph {

namespace py = pybind11;
using qo::py::Task;

using qo::mod::core::tenancy::kDefaultTenant;

struct Forward {
  std::string target, relationship;
  size_t properties = 0;  // the link's slot in MemoryGraph::properties; 0: none made yet
};
struct Reverse {
  std::string source, relationship;
};
using Key = std::pair<std::string, std::string>;  // (namespace, id)
struct KeyHash {
  size_t operator()(const Key& k) const {
    return qo::HashCombine(std::hash<std::string>()(k.first), std::hash<std::string>()(k.second));
  }
};

// Empty dicts for links read for the first time. They are made before a link is read (making one
// may run the collector, whose finalisers may change the graph), in batches, side by side: made
// one by one, or a few at a time, between a walk's entries (blocks of one size, as theirs) they
// would lie among them, and the entries of the next walks, which take the room those entries
// freed, would lie apart, more pages for the collector's passes over a kept result to read. What a
// walk leaves of its last batch (fewer than kMost) goes with it.
class SpareDicts {
 public:
  bool empty() const { return stock_.empty(); }
  // Makes the next batch (twice the last, up to kMost, so a short walk makes few). May run Python
  // code.
  void Make() {
    batch_ = batch_ == 0 ? 1 : std::min(batch_ * 2, kMost);
    for (size_t i = 0; i < batch_; ++i) stock_.push_back(py::dict());
  }
  // REQUIRES: !empty().
  py::object Take() {
    py::object d = std::move(stock_.back());
    stock_.pop_back();
    return d;
  }

 private:
  static constexpr size_t kMost = 4096;
  size_t batch_ = 0;
  std::vector<py::object> stock_;
};

struct MemoryGraph {
  // By (namespace, record id); they grow a few entries a step, however many links come in one call.
  qo::SteppedMap<Key, std::vector<Forward>, KeyHash> edges;
  qo::SteppedMap<Key, std::vector<Reverse>, KeyHash> reverse;
  py::object record_source;
  qo::SteppedSet<std::string> rehydrated;
  py::object locks;  // weakref.WeakKeyDictionary: event loop -> asyncio.Lock
  // Counts the changes to `edges` and `reverse`: a walk that lets other tasks run between its steps
  // looks its lists up again once this moved (an insertion may move the tables' entries).
  uint64_t changes = 0;
  // The links' properties, side by side (slot 0 stays empty). A link given none has no slot until it
  // is first read: the empty dict that read makes is kept from then on, so that a caller's change to
  // it stays, as one to a dict given at creation does. Links never read thus hold no object, and the
  // collector's visit of the graph reads one contiguous array, not every link list.
  std::vector<py::object> properties = std::vector<py::object>(1);
  std::vector<size_t> free_slots;  // slots of deleted links, for the next ones

  // A slot holding `obj`. Runs no Python code.
  size_t Keep(py::object obj) {
    if (free_slots.empty()) {
      properties.push_back(std::move(obj));
      return properties.size() - 1;
    }
    const size_t slot = free_slots.back();
    free_slots.pop_back();
    properties[slot] = std::move(obj);
    return slot;
  }
  // Takes the object out of `slot` (none for 0) and frees the slot. Runs no Python code: the caller
  // lets the object go once the graph is whole again.
  py::object Release(size_t slot) {
    if (slot == 0) return py::object();
    py::object obj = std::move(properties[slot]);
    free_slots.push_back(slot);
    return obj;
  }
  // The properties a read of `f` gives: its own, or one of `spares` when it had none yet.
  // Runs no Python code, so `f` may be read right before.
  // REQUIRES: f.properties != 0 or !spares.empty().
  py::object PropertiesOf(Forward& f, SpareDicts& spares) {
    if (f.properties == 0) f.properties = Keep(spares.Take());
    return properties[f.properties];
  }

  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(record_source.ptr());
    Py_VISIT(locks.ptr());
    for (const py::object& p : properties) Py_VISIT(p.ptr());
    return 0;
  }
  void Clear() {
    py::object a = std::move(record_source);
    py::object b = std::move(locks);
    qo::SteppedMap<Key, std::vector<Forward>, KeyHash> dropped;
    dropped.swap(edges);
    std::vector<py::object> dropped_properties(1);
    dropped_properties.swap(properties);
    free_slots.clear();
    ++changes;
  }
};

namespace {

const std::pair<const char*, const char*> kRelationshipFields[] = {
    {"related_to", "related_to"}, {"derived_from", "derived_from"}, {"contradicts", "contradicts"},
    {"supports", "supports"}};

std::string Text(py::handle v, const char* what) {
  if (!PyUnicode_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, got " + qo::py::TypeName(v) + " " +
                                              qo::py::Repr(v));
  }
  return qo::py::Str(v);
}

// The shared tenant rule, with the graph's own refusal texts.
std::string Resolve(py::handle tenant) {
  static const qo::mod::core::tenancy::TenantErrorTexts texts{
      [](py::handle t) { return "tenant must be str, got " + qo::py::TypeName(t) + " " + qo::py::Repr(t); },
      "tenant='__default__' is reserved for the implicit default namespace; pass tenant=None instead."};
  return qo::py::Str(qo::mod::core::tenancy::ResolveTenant(tenant, texts));
}

constexpr char kLogger[] = "quarlo.memory.graph";

void Create(MemoryGraph& g, py::handle source, py::handle target, py::handle relationship, py::handle properties,
            py::handle tenant) {
  // An empty or missing one is made when the link is first read.
  const bool given = !properties.is_none() && qo::py::Truthy(properties);
  std::string n = Resolve(tenant);
  std::string s = Text(source, "source"), t = Text(target, "target"), r = Text(relationship, "relationship");
  const size_t slot = given ? g.Keep(py::reinterpret_borrow<py::object>(properties)) : 0;
  g.edges[{n, s}].push_back(Forward{t, r, slot});
  g.reverse[{n, t}].push_back(Reverse{s, r});
  ++g.changes;
}

// A record's link ids of one relationship, read without making the list a record holds none of yet
// (rebuilding a namespace reads every record of it, and a record given no links stays out of the
// collector); any other object by attribute, None where it has none. REQUIRES: `field` is a literal.
py::object LinkIds(py::handle record, const char* field) { return qo::py::PeekAttrOr(record, field, py::none()); }

// The operations call each other through the instance where a subclass gives its own: an override
// of one of them is reached from the others, as Python would reach it.
// REQUIRES: `operation` is a literal.
bool Keeps(py::handle self, const char* operation) { return qo::py::KeepsOperations<MemoryGraph>(self, {operation}); }

// A subclass's own create for one link, awaited (the built-in create runs as Create, in line).
py::object CreateCall(py::object self, py::handle source, py::handle target, const char* relationship,
                      py::handle tenant) {
  return self.attr("create")(source, target, relationship, py::arg("tenant") = tenant);
}

Task<py::object> Rehydrate(py::object self, py::object records, py::object tenant) {
  std::string n = Resolve(tenant);
  py::str ns(n);
  const bool own = Keeps(self, "create");
  long long count = 0;
  qo::py::LoopSlicer slicer;  // a namespace's records may be many: read a slice at a time
  for (py::handle record : py::iter(records)) {
    co_await slicer.Pass();
    py::object record_tenant = qo::py::AttrOr(record, "tenant", py::none());
    int same = PyObject_RichCompareBool(record_tenant.ptr(), ns.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same == 0) continue;
    py::object deleted = qo::py::AttrOr(record, "is_deleted", py::bool_(false));
    if (qo::py::Truthy(deleted)) continue;
    py::object id = record.attr("id");
    std::string source = Text(id, "record id");
    std::set<std::pair<std::string, std::string>> present;
    {
      MemoryGraph& g = qo::py::Self<MemoryGraph>(self);
      auto it = g.edges.find({n, source});
      if (it != g.edges.end()) {
        for (const Forward& f : it->second) present.insert({f.target, f.relationship});
      }
    }
    for (const auto& [field, relationship] : kRelationshipFields) {
      py::object ids = LinkIds(record, field);
      if (ids.is_none()) continue;
      for (py::handle target : ids) {
        std::pair<std::string, std::string> pair{Text(target, "link id"), relationship};
        if (present.count(pair)) continue;
        if (own) {
          Create(qo::py::Self<MemoryGraph>(self), id, target, py::str(relationship), py::none(), ns);
        } else {
          py::object creating = CreateCall(self, id, target, relationship, ns);
          co_await qo::py::Await(std::move(creating));
        }
        present.insert(std::move(pair));
        ++count;
      }
    }
  }
  co_return py::int_(count);
}

py::object LockForRunningLoop(MemoryGraph& g) {
  py::object loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop)();
  py::object lock = g.locks.attr("get")(loop);
  if (lock.is_none()) {
    lock = qo::py::Imported(qo::py::ImportName::kAsyncioLock)();
    g.locks[loop] = lock;
  }
  return lock;
}

Task<py::object> EnsureRehydrated(py::object self, py::object tenant) {
  MemoryGraph* g = &qo::py::Self<MemoryGraph>(self);
  if (g->record_source.is_none()) co_return py::int_(0);
  std::string n = Resolve(tenant);
  if (g->rehydrated.count(n) || n == kDefaultTenant) co_return py::int_(0);
  py::object lock = LockForRunningLoop(*g);
  py::object acquiring = lock.attr("acquire")();
  co_await qo::py::Await(acquiring);
  py::object added = py::int_(0);
  try {
    g = &qo::py::Self<MemoryGraph>(self);
    if (g->rehydrated.count(n)) {
      lock.attr("release")();
      co_return py::int_(0);
    }
    py::object source = g->record_source;
    py::str ns(n);
    py::object records = co_await qo::py::CallMaybeAsync(source, ns);
    if (Keeps(self, "rehydrate")) {
      py::object counted = co_await Rehydrate(self, records, ns);
      added = counted;
    } else {
      py::object rehydrating = self.attr("rehydrate")(records, py::arg("tenant") = ns);
      added = co_await qo::py::Await(std::move(rehydrating));
    }
    g = &qo::py::Self<MemoryGraph>(self);
    g->rehydrated.insert(n);
  } catch (py::error_already_set& e) {
    lock.attr("release")();
    if (!qo::py::IsOrdinary(e)) throw;
    py::dict extra;
    extra["tenant"] = py::str(n);
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()},
                       "memory graph rehydration failed; traversal continues with this process's edges only",
                       py::arg("extra") = extra);
    co_return py::int_(0);
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  co_return added;
}

// The list of links `index` holds for (namespace, id), or an empty one.
template <class V>
std::vector<V>* LinksOf(qo::SteppedMap<Key, std::vector<V>, KeyHash>& index, const std::string& t,
                        const std::string& node) {
  static std::vector<V> kEmpty;  // never written: a walk reads a link only below its list's size
  auto it = index.find({t, node});
  return it == index.end() ? &kEmpty : &it->second;
}

// Ids past which a walk's own tables are freed on a pool thread.
constexpr size_t kFreeOnPoolIds = 16 * 1024;

// The str of a link's relationship for an entry: the one made for the entry before when it names the
// same relationship (a walk or a hub's links mostly name a few), else a new one.
class RelationshipNames {
 public:
  py::handle Of(const std::string& relationship) {
    if (!made_ || relationship != text_) {
      str_ = py::str(relationship);
      text_ = relationship;
      made_ = true;
    }
    return str_;
  }

 private:
  bool made_ = false;
  std::string text_;
  py::object str_;
};

// One entry of a walk or a listing: a dict of the given keys and values, held out of the collector
// by `held` until the call hands its list out.
void AddEntry(py::list& results, qo::py::HeldUntracked& held,
              std::initializer_list<std::pair<PyObject*, py::handle>> items) {
  py::dict entry;
  for (const auto& [key, value] : items) {
    if (PyDict_SetItem(entry.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
  }
  held.Hold(entry);
  if (PyList_Append(results.ptr(), entry.ptr()) != 0) throw py::error_already_set();
}

// A namespace's walk may reach every record of it: one entry a slice's unit. Between units other
// tasks may add or delete links; each frame keeps its node and position and looks its list up again
// once the graph changed, so the walk meets a list as it is when it comes back to it. Within a unit,
// every read of the link comes before the entry's dict is made: making a dict may start a
// collection, whose finalisers may change the graph and move or free the list the link lies in.
// The entries and their list stay out of the collector until the walk returns them.
Task<py::object> Walk(py::object self, std::string t, std::string start, py::object relationship, long long depth) {
  py::list results;
  qo::py::HeldUntracked held;
  held.Hold(results);
  std::string filter;
  bool filtered = !relationship.is_none() && qo::py::Truthy(relationship);
  if (filtered) filter = Text(relationship, "relationship");
  qo::SteppedSet<std::string> visited;
  struct Frame {
    std::string node;
    std::vector<Forward>* list;
    uint64_t looked_up;  // the graph's change count when `list` was found
    size_t pos;
    long long depth;
  };
  std::vector<Frame> stack;
  MemoryGraph* g = &qo::py::Self<MemoryGraph>(self);
  auto enter = [&](const std::string& node, long long d) {
    if (d > depth || visited.count(node)) return;
    visited.insert(node);
    stack.push_back(Frame{node, LinksOf(g->edges, t, node), g->changes, 0, d});
  };
  enter(start, 1);
  PyObject* id_key = qo::py::Name("id");
  PyObject* relationship_key = qo::py::Name("relationship");
  PyObject* depth_key = qo::py::Name("depth");
  PyObject* properties_key = qo::py::Name("properties");
  RelationshipNames names;
  SpareDicts spares;
  qo::py::LoopSlicer slicer;
  while (!stack.empty()) {
    co_await slicer.Pass();
    g = &qo::py::Self<MemoryGraph>(self);
    Frame& top = stack.back();
    if (top.looked_up != g->changes) {
      top.list = LinksOf(g->edges, t, top.node);
      top.looked_up = g->changes;
    }
    if (top.pos >= top.list->size()) {
      stack.pop_back();
      continue;
    }
    Forward& f = (*top.list)[top.pos];
    if ((filtered && f.relationship != filter) || visited.count(f.target)) {
      ++top.pos;
      continue;
    }
    if (f.properties == 0 && spares.empty()) {
      spares.Make();  // the link is read again next unit
      continue;
    }
    ++top.pos;
    long long d = top.depth;
    py::object properties = g->PropertiesOf(f, spares);
    std::string target = f.target;
    py::str id(target);
    py::handle rel = names.Of(f.relationship);
    // `f` is not read from here on.
    AddEntry(results, held, {{id_key, id}, {relationship_key, rel}, {depth_key, py::int_(d)},
                             {properties_key, properties}});
    enter(target, d + 1);  // may reallocate `stack`: `top` is not used after this
  }
  // The ids seen in a large walk are many allocations: they are freed on a pool thread.
  if (visited.size() >= kFreeOnPoolIds) qo::parallel::FreeOnPool(std::move(visited));
  held.TrackAll();
  co_return std::move(results);
}

// ensure_rehydrated of the graph: the built-in one, or a subclass's own.
Task<void> Rehydrated(py::object self, py::object tenant) {
  if (Keeps(self, "ensure_rehydrated")) {
    co_await EnsureRehydrated(self, tenant);
    co_return;
  }
  py::object ensuring = self.attr("ensure_rehydrated")(tenant);
  co_await qo::py::Await(std::move(ensuring));
}

Task<py::object> TraverseOp(py::object self, py::object start, py::object relationship, py::object depth,
                            py::object tenant) {
  // Any int: a depth past 64 bits reaches every linked record, as the largest one does.
  const long long limit = qo::py::ReadCount(depth, "depth", qo::py::kNoFloor);
  co_await Rehydrated(self, tenant);
  std::string t = Resolve(tenant);
  py::object walked = co_await Walk(self, t, Text(start, "start"), relationship, limit);
  co_return walked;
}

// A record's links (a hub may have very many): one entry a slice's unit, the list looked up again
// once other tasks changed the graph meanwhile, and the link read whole before the entry is made
// (as Walk does). The entries and their list stay out of the collector until they are returned.
Task<py::object> Relationships(py::object self, std::string t, py::object node_id, py::object direction) {
  std::string node = Text(node_id, "node_id");
  std::string dir = PyUnicode_Check(direction.ptr()) ? qo::py::Str(direction) : std::string();
  py::list results;
  qo::py::HeldUntracked held;
  held.Hold(results);
  PyObject* source_key = qo::py::Name("source");
  PyObject* target_key = qo::py::Name("target");
  PyObject* relationship_key = qo::py::Name("relationship");
  PyObject* properties_key = qo::py::Name("properties");
  RelationshipNames names;
  qo::py::LoopSlicer slicer;
  py::str node_str(node);
  if (dir == "outgoing" || dir == "both") {
    uint64_t looked_up = 0;
    std::vector<Forward>* list = nullptr;
    SpareDicts spares;  // as in Walk
    for (size_t i = 0;; ++i) {
      co_await slicer.Pass();
      MemoryGraph& g = qo::py::Self<MemoryGraph>(self);
      if (list == nullptr || looked_up != g.changes) {
        list = LinksOf(g.edges, t, node);
        looked_up = g.changes;
      }
      if (i >= list->size()) break;
      Forward& f = (*list)[i];
      if (f.properties == 0 && spares.empty()) {
        spares.Make();
        --i;  // the link is read again next unit
        continue;
      }
      py::object properties = g.PropertiesOf(f, spares);
      py::str target(f.target);
      py::handle rel = names.Of(f.relationship);
      AddEntry(results, held, {{source_key, node_str}, {target_key, target}, {relationship_key, rel},
                               {properties_key, properties}});
    }
  }
  if (dir == "incoming" || dir == "both") {
    uint64_t looked_up = 0;
    std::vector<Reverse>* list = nullptr;
    for (size_t i = 0;; ++i) {
      co_await slicer.Pass();
      MemoryGraph& g = qo::py::Self<MemoryGraph>(self);
      if (list == nullptr || looked_up != g.changes) {
        list = LinksOf(g.reverse, t, node);
        looked_up = g.changes;
      }
      if (i >= list->size()) break;
      const Reverse& r = (*list)[i];
      py::str source(r.source);
      py::handle rel = names.Of(r.relationship);
      AddEntry(results, held, {{source_key, source}, {target_key, node_str}, {relationship_key, rel},
                               {properties_key, py::dict()}});
    }
  }
  held.TrackAll();
  co_return std::move(results);
}

Task<py::object> GetRelationships(py::object self, py::object node_id, py::object direction, py::object tenant) {
  co_await Rehydrated(self, tenant);
  std::string t = Resolve(tenant);
  py::object listed = co_await Relationships(self, t, node_id, direction);
  co_return listed;
}

bool DeleteRelationship(py::object self, py::object source, py::object target, py::object relationship,
                        py::object tenant) {
  MemoryGraph& g = qo::py::Self<MemoryGraph>(self);
  std::string t = Resolve(tenant);
  std::string s = Text(source, "source"), d = Text(target, "target");
  bool any = relationship.is_none();
  std::string rel = any ? std::string() : Text(relationship, "relationship");
  bool deleted = false;
  // Filtered in place, in order (a hub may hold very many links): nothing is copied, and the
  // properties of the links removed are let go only at the end, so that no finaliser they run meets
  // a list half filtered.
  std::vector<py::object> dropped;
  auto fwd = g.edges.find({t, s});
  if (fwd != g.edges.end()) {
    std::vector<Forward>& list = fwd->second;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      Forward& f = list[i];
      if (f.target == d && (any || f.relationship == rel)) {
        if (f.properties != 0) dropped.push_back(g.Release(f.properties));
        continue;
      }
      if (kept != i) list[kept] = std::move(f);
      ++kept;
    }
    if (kept < list.size()) {
      list.resize(kept);
      deleted = true;
    }
  }
  auto rev = g.reverse.find({t, d});
  if (rev != g.reverse.end()) {
    std::vector<Reverse>& list = rev->second;
    size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Reverse& r) { return r.source == s && (any || r.relationship == rel); }),
               list.end());
    deleted = deleted || list.size() < before;
  }
  if (deleted) ++g.changes;
  return deleted;
}

Task<py::object> FindRelated(py::object self, py::object record, py::object max_depth, py::object tenant) {
  py::object start = record.attr("id");
  if (Keeps(self, "traverse")) {
    py::object walked = co_await TraverseOp(self, start, py::none(), max_depth, tenant);
    co_return walked;
  }
  py::object walking = self.attr("traverse")(start, py::arg("depth") = max_depth, py::arg("tenant") = tenant);
  py::object walked = co_await qo::py::Await(std::move(walking));
  co_return walked;
}

Task<py::object> DetectContradictions(py::object self, py::object record, py::object existing, py::object tenant) {
  py::list out;
  py::object id = record.attr("id");
  py::list links;
  if (Keeps(self, "get_relationships")) {
    co_await Rehydrated(self, tenant);
    std::string t = Resolve(tenant);
    py::object listed = co_await Relationships(self, t, id, py::str("outgoing"));
    links = py::reinterpret_borrow<py::list>(listed);
  } else {
    py::object listing = self.attr("get_relationships")(id, "outgoing", py::arg("tenant") = tenant);
    py::object listed = co_await qo::py::Await(std::move(listing));
    links = py::list(listed);
  }
  // A hub's links and a caller's many records: a slice's unit each.
  qo::py::LoopSlicer slicer;
  for (py::handle link : qo::py::ItemsCopy(links)) {
    co_await slicer.Pass();
    py::object rel = link["relationship"];
    if (!PyUnicode_Check(rel.ptr()) || qo::py::Str(rel) != "contradicts") continue;
    py::dict e;
    e["type"] = "explicit";
    e["source"] = id;
    e["target"] = link["target"];
    e["confidence"] = 1.0;
    out.append(e);
  }
  qo::py::ImportModule("quarlo.memory.contradiction");
  contradiction::Side mine(record.attr("content"), qo::py::PeekAttrOr(record, "embedding", py::none()));
  for (py::handle other : existing) {
    co_await slicer.Pass();
    py::object other_id = other.attr("id");
    if (other_id.equal(id)) continue;
    contradiction::Side theirs(other.attr("content"), qo::py::PeekAttrOr(other, "embedding", py::none()));
    py::object signal = contradiction::Signal(mine, theirs);
    if (signal.is_none()) continue;
    py::dict e;
    e["type"] = "content_based";
    e["source"] = id;
    e["target"] = other_id;
    e["confidence"] = signal.attr("confidence");
    e["shared_words"] = py::list(signal.attr("shared_words"));
    e["reason"] = signal.attr("reason");
    e["method"] = signal.attr("method");
    e["opposition"] = signal.attr("opposition");
    out.append(e);
  }
  co_return out;
}

Task<py::object> StoreRecordRelationships(py::object self, py::object record, py::object tenant) {
  py::object ns = tenant.is_none() ? qo::py::AttrOr(record, "tenant", py::none()) : py::object(py::str(Resolve(tenant)));
  py::object id = record.attr("id");
  const bool own = Keeps(self, "create");
  for (const auto& [field, relationship] : kRelationshipFields) {
    py::object ids = LinkIds(record, field);
    if (ids.is_none()) continue;
    for (py::handle target : ids) {
      if (own) {
        Create(qo::py::Self<MemoryGraph>(self), id, target, py::str(relationship), py::none(), ns);
        continue;
      }
      py::object creating = CreateCall(self, id, target, relationship, ns);
      co_await qo::py::Await(std::move(creating));
    }
  }
  co_return py::none();
}

void Bind(py::module_& m) {
  m.doc() = "The memory graph: typed links between memory records per tenant, rebuilt from stored records once.";
  m.attr("_DEFAULT_TENANT") = kDefaultTenant;
  py::list fields;
  for (const auto& [field, relationship] : kRelationshipFields) fields.append(py::make_tuple(field, relationship));
  m.attr("_RELATIONSHIP_FIELDS") = py::tuple(fields);
  m.attr("RecordSource") = qo::py::Imported(qo::py::ImportName::kTypingCallable);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);

  py::class_<MemoryGraph> cls(
      m, "MemoryGraph",
      "Directed, named links between memory ids, kept in memory per tenant namespace (tenant None is the "
      "default namespace). With a record source (an async callable tenant -> records), a namespace's links are "
      "rebuilt from its stored records before its first traversal or listing. The operations reach each other "
      "through the instance: a subclass's own create, ensure_rehydrated, rehydrate, traverse or get_relationships "
      "is what the others call.",
      qo::py::GcType<MemoryGraph>());
  cls.def(py::init([](py::object record_source) {
            MemoryGraph g;
            g.record_source = std::move(record_source);
            g.locks = qo::py::Imported(qo::py::ImportName::kWeakrefWeakKeyDictionary)();
            return g;
          }),
          py::arg("record_source"));
  pipeline::steps::WrapInit(cls, "self, record_source=None");
  {
    py::object fn = qo::py::MakeEagerFunction(py::cpp_function([](py::object tenant) { return Resolve(tenant); }),
                                          "_resolve_tenant", "MemoryGraph._resolve_tenant", "quarlo.memory.graph",
                                          "tenant",
                                          "The namespace of `tenant`: \"__default__\" for None; the reserved name "
                                          "itself is refused with ValueError.");
    cls.attr("_resolve_tenant") =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(fn);
  }
  cls.def_property_readonly("_record_source", [](const MemoryGraph& g) { return g.record_source; });
  cls.def_property_readonly("_rehydrated", [](const MemoryGraph& g) {
    py::set out;
    for (const auto& n : g.rehydrated) qo::py::SetAdd(out, py::str(n));
    return out;
  });
  cls.def_property_readonly("node_count", [](const MemoryGraph& g) { return g.edges.size() + g.reverse.size(); },
                            "Keys of the forward index plus keys of the reverse index, over all namespaces.");
  cls.def_property_readonly(
      "edge_count",
      [](const MemoryGraph& g) {
        size_t n = 0;
        for (const auto& [key, list] : g.edges) n += list.size();
        return n;
      },
      "The number of links over all namespaces, duplicates included.");

  qo::py::DefAsyncImmediate(
      cls, "create",
      qo::py::MakeFast("create", [](py::object self, py::object source, py::object target, py::object relationship,
                                    py::object properties, py::object tenant) {
        Create(qo::py::Self<MemoryGraph>(self), source, target, relationship, properties, tenant);
      }),
      "self, source, target, relationship, properties=None, tenant=None",
      "Adds one link source -> target named `relationship` (no presence test). A non-empty `properties` dict is "
      "stored itself, not copied.");
  qo::py::DefAsync(
      cls, "rehydrate", &Rehydrate,
      "self, records, tenant=None",
      "Adds the links named by the records' related_to, derived_from, contradicts and supports fields that the "
      "graph lacks, for records of this namespace that are not deleted; returns how many were added.");
  qo::py::DefAsync(cls, "ensure_rehydrated", &EnsureRehydrated, "self, tenant=None",
                   "Rebuilds the namespace's links from the record source once (never the default namespace); "
                   "returns the links this call added. A failure is logged as a warning and gives 0; the next call "
                   "tries again.");
  qo::py::DefAsync(cls, "store_record_relationships", &StoreRecordRelationships, "self, record, tenant=None",
                   "Adds a link for every id in the record's four link fields, in the record's own tenant when "
                   "`tenant` is None.");
  qo::py::DefAsync(cls, "traverse", &TraverseOp,
                   "self, start, relationship=None, depth=1, tenant=None",
                   "Walks outgoing links from `start` depth-first down to `depth`, following only `relationship` "
                   "when it is given; entries {id, relationship, depth, properties}.");
  qo::py::DefAsync(cls, "get_relationships", &GetRelationships,
                   "self, node_id, direction='outgoing', tenant=None",
                   "The links of `node_id`: \"outgoing\", \"incoming\" or \"both\" (outgoing first); entries "
                   "{source, target, relationship, properties}.");
  qo::py::DefAsyncImmediate(cls, "delete_relationship", qo::py::MakeFast("delete_relationship", &DeleteRelationship),
                            "self, source, target, relationship=None, tenant=None",
                            "Removes every link source -> target (of `relationship` when it is not None); True "
                            "when any was removed.");
  qo::py::DefAsync(cls, "find_related", &FindRelated, "self, record, max_depth=2, tenant=None",
                   "traverse from the record's id down to `max_depth`.");
  qo::py::DefAsync(cls, "detect_contradictions", &DetectContradictions,
                   "self, record, existing, tenant=None",
                   "The record's outgoing \"contradicts\" links (explicit, confidence 1.0), then the contradiction "
                   "signals between the record and each other record of `existing` (content_based).");
  m.attr("__all__") = py::list(py::make_tuple("MemoryGraph", "RecordSource"));
}

}  // namespace

}  // namespace qo::mod::memory::graph

namespace qo::modules {
void BindMemoryGraph(pybind11::module_& m) { qo::mod::memory::graph::Bind(m); }
}  // namespace qo::modules
