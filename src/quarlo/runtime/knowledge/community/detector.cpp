// quarlo.runtime.knowledge.community.detector: CommunityHierarchy, the CommunityDetector interface
// and LouvainCommunityDetector, whose levels are computed by lib/graph's deterministic Louvain with
// the GIL released (on lib/parallel's pool for large graphs).
#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "lib/base/pages.hpp"
#include "lib/base/small_table.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/graph/louvain.hpp"
#include "lib/parallel/pool.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/sliced_drop.hpp"

namespace qo::mod::runtime::knowledge::community::detector {

namespace py = pybind11;

namespace {

struct CommunityHierarchy {
  py::object levels, parents;
  CommunityHierarchy() = default;
  CommunityHierarchy(py::object levels_, py::object parents_) : levels(std::move(levels_)), parents(std::move(parents_)) {}
  CommunityHierarchy(const CommunityHierarchy&) = default;
  CommunityHierarchy(CommunityHierarchy&&) = default;
  CommunityHierarchy& operator=(const CommunityHierarchy&) = default;
  CommunityHierarchy& operator=(CommunityHierarchy&&) = default;
  // A large hierarchy, let go, is taken apart with threads waiting for the GIL let in (DropInSteps:
  // its maps emptied by popitem, which never hashes the caller's ids again). The GIL is held
  // wherever a value holding Python objects is destroyed.
  ~CommunityHierarchy() {
    qo::py::DropInSteps(levels.release().ptr());
    qo::py::DropInSteps(parents.release().ptr());
  }
};
struct Louvain {};

py::str CommunityId(int64_t level, int32_t label) {
  return py::str("L" + std::to_string(level) + "_C" + std::to_string(label));
}

// Lets go of `refs` (a vector or deque), the last first, a step of `turns` each. REQUIRES: the GIL.
template <class Refs>
void DropStepped(Refs& refs, qo::py::GilTurns& turns) {
  while (!refs.empty()) {
    py::object last = std::move(refs.back());
    refs.pop_back();
    last = py::object();
    turns.Step();
  }
}

// Node ids interned on the caller's own str objects. A str met again is found by its address (the
// table keeps a reference to each object it records, so no address is reused while it runs); a
// distinct object holding the same text is found by its UTF-8 bytes and left unrecorded, so a
// stream of fresh objects holds no more than one object per id. Sized for the ids the caller
// lists at the start (`expected`), so that a graph whose edges name only listed nodes never grows
// the tables; ids named only by edges grow them, a few entries moved per new id. The per-id lists
// are deques: they take room in blocks as ids come, in proportion to the ids met (not to the
// edges, which may name the same few ids again and again), and never copy what they hold.
class IdTable {
 public:
  explicit IdTable(size_t expected) : slots_(SlotsFor(expected)), by_text_(SlotsFor(expected)) {}
  IdTable(IdTable&&) = default;

  // The index of `id`, entering it if new. REQUIRES: the GIL.
  int32_t See(PyObject* id) {
    Slot& slot = slots_.Find(qo::HashAddress(id), [id](const Slot& s) { return s.obj == id; });
    if (!slot.Empty()) return slot.index;
    if (!PyUnicode_Check(id)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "node id must be str, not " + qo::py::TypeName(py::handle(id)));
    }
    std::string spill;
    std::string_view text = qo::py::Utf8View(py::handle(id), spill);
    const uint64_t hash = qo::HashText(text);
    TextSlot& named = by_text_.Find(hash, [&](const TextSlot& s) {
      return s.hash == hash && texts_[static_cast<size_t>(s.index())] == text;
    });
    if (!named.Empty()) return named.index();
    if (!spill.empty()) {
      spills_.push_back(std::move(spill));
      text = spills_.back();
    }
    const int32_t index = static_cast<int32_t>(texts_.size());
    texts_.push_back(text);
    objects_.push_back(py::reinterpret_borrow<py::object>(id));
    by_text_.Fill(named, TextSlot{hash, index + 1}, [](const TextSlot& s) { return s.hash; });
    slots_.Fill(slot, Slot{id, index}, [](const Slot& s) { return qo::HashAddress(s.obj); });
    return index;
  }

  // Starts loading the slot `id` would be looked up in.
  void Prefetch(PyObject* id) const { slots_.Prefetch(qo::HashAddress(id)); }

  const std::deque<std::string_view>& texts() const { return texts_; }
  // The str to hand back for id `index`: the caller's own object when it is a plain str.
  py::object Name(int32_t index) const {
    const py::object& obj = objects_[static_cast<size_t>(index)];
    if (PyUnicode_CheckExact(obj.ptr())) return obj;
    return qo::py::FromUtf8(texts_[static_cast<size_t>(index)]);
  }

  // Lets go of the objects the table keeps, the last first, a step of `turns` each: what is left
  // refers to no Python object and may be freed on any thread. The texts of the ids let go are
  // not read again. REQUIRES: the GIL.
  void DropObjects(qo::py::GilTurns& turns) { DropStepped(objects_, turns); }

 private:
  static size_t SlotsFor(size_t expected) {
    size_t slots = size_t{1} << 10;
    while (slots < 2 * expected && slots < (size_t{1} << 31)) slots *= 2;
    return slots;
  }

  struct Slot {
    PyObject* obj = nullptr;
    int32_t index = 0;
    bool Empty() const { return obj == nullptr; }
  };
  struct TextSlot {
    uint64_t hash = 0;
    int32_t next = 0;  // the index + 1; 0 is empty (a zeroed slot: the table's slots come from calloc)
    int32_t index() const { return next - 1; }
    bool Empty() const { return next == 0; }
  };

  qo::SmallTable<Slot> slots_;
  std::deque<py::object> objects_;         // per index, the first object met with its text
  std::deque<std::string_view> texts_;     // per index, its UTF-8 bytes (the object's own or a spill)
  std::deque<std::string> spills_;         // texts with lone surrogates, in their three-byte form
  qo::SmallTable<TextSlot> by_text_;       // per text, its index
};

// Ids from which the table, the edge list and the levels are freed on a pool thread rather than
// at the end of the call: a few milliseconds of frees and more, in one step with the GIL held.
constexpr size_t kFreeOnPoolIds = 16 * 1024;

// A new dict with room for `n` entries made at once: a dict grown an entry at a time moves all it
// holds at each doubling, one step that reads every key again (milliseconds at 100,000 entries).
// The interpreter makes at most 2^17 slots so: a larger dict still doubles as it fills (its last
// doubling, at 699,051 entries, some 20 ms), as the same dict made by Python code does. No other
// way is shorter: dict.fromkeys of a dict or set makes room for all its keys, but files them all in
// that one step (some 100 ms at 1,000,000); a copy of a dict already keyed by the ids (a later
// level's map, an adjacency's own dict) is still one step of 4 to 25 ms at that size, each key's
// count written in it (a dict with many deleted entries is copied key by key, longer still).
py::dict PresizedDict(size_t n) {
  PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(n));
  if (dict == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(dict);
}

// The id of community `label` of `level`: the one its level's map holds, or a new one.
py::object IdOf(const std::vector<std::vector<py::object>>& level_ids, size_t level, int32_t label) {
  if (level < level_ids.size() && label >= 0 && static_cast<size_t>(label) < level_ids[level].size() &&
      level_ids[level][static_cast<size_t>(label)]) {
    return level_ids[level][static_cast<size_t>(label)];
  }
  return CommunityId(static_cast<int64_t>(level), label);
}

// The ids the caller lists at the start: the length of a list or tuple, otherwise none known.
size_t ListedIds(const py::object& nodes) {
  if (PyList_Check(nodes.ptr()) || PyTuple_Check(nodes.ptr())) return static_cast<size_t>(Py_SIZE(nodes.ptr()));
  return 0;
}

py::object Detect(py::object self, py::object edges, py::object nodes, py::object max_level) {
  (void)self;
  // A large graph's tables are zeroed slots from calloc (the kernel's zero pages): made at once.
  IdTable table(ListedIds(nodes));
  qo::py::GilTurns breather;
  for (py::handle id : py::iter(nodes)) {
    table.See(id.ptr());
    breather.Step();
  }
  std::vector<std::tuple<int32_t, int32_t, double>> e;
  auto take = [&](py::handle item) {
    py::object triple = PyTuple_Check(item.ptr()) ? py::reinterpret_borrow<py::object>(item)
                                                   : py::object(py::tuple(py::reinterpret_borrow<py::object>(item)));
    if (PyTuple_GET_SIZE(triple.ptr()) != 3) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "an edge is a (source, target, weight) triple");
    }
    int32_t a = table.See(PyTuple_GET_ITEM(triple.ptr(), 0));
    int32_t b = table.See(PyTuple_GET_ITEM(triple.ptr(), 1));
    PyObject* weight = PyTuple_GET_ITEM(triple.ptr(), 2);
    double w = PyFloat_CheckExact(weight) ? PyFloat_AS_DOUBLE(weight)
                                          : *qo::py::ReadNumber(weight, "weight", qo::py::kAsReal);
    e.emplace_back(a, b, w);
    breather.Step();
  };
  if (PyList_CheckExact(edges.ptr())) {
    // By index, the size read again each step: a weight's __float__ may change the list.
    // Each edge is a tuple of its own somewhere in the heap, and the ids' slots lie at random in
    // the table: the loads are started some edges ahead (the tuple first, then what it holds), so
    // that their misses overlap instead of coming one after another.
    PyObject* list = edges.ptr();
    e.reserve(static_cast<size_t>(PyList_GET_SIZE(list)));
    constexpr Py_ssize_t kAhead = 16;
    // A read ahead only starts a load, before any call; the edge taken is owned before take runs Python code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      const Py_ssize_t size = PyList_GET_SIZE(list);
      if (i + kAhead < size) __builtin_prefetch(PyList_GET_ITEM(list, i + kAhead));
      if (i + kAhead / 2 < size) {
        PyObject* ahead = PyList_GET_ITEM(list, i + kAhead / 2);
        if (PyTuple_CheckExact(ahead) && PyTuple_GET_SIZE(ahead) == 3) {
          table.Prefetch(PyTuple_GET_ITEM(ahead, 0));
          table.Prefetch(PyTuple_GET_ITEM(ahead, 1));
          __builtin_prefetch(PyTuple_GET_ITEM(ahead, 2));
        }
      }
      take(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, i)));
    }
  } else {
    for (py::handle item : py::iter(edges)) take(item);
  }
  long long levels = qo::py::ReadCount(max_level, "max_level", LLONG_MIN);
  if (levels == LLONG_MAX) levels = 1LL << 40;  // past 64 bits: more levels than any graph has
  if (levels == LLONG_MIN) levels = 0;
  qo::graph::LouvainResult result;
  {
    qo::py::ReleasedGil release;
    const std::vector<std::string_view> ids(table.texts().begin(), table.texts().end());
    result = qo::graph::LouvainDetectIds(ids, e, levels);
  }
  std::vector<py::object> names;
  names.reserve(result.order.size());
  for (int32_t i : result.order) {
    names.push_back(table.Name(i));
    breather.Step();
  }
  py::list level_maps;
  // Per level, community number -> id text, made once (the parents' keys and values are the same).
  std::vector<std::vector<py::object>> level_ids(result.levels.size());
  for (size_t l = 0; l < result.levels.size(); ++l) {
    std::vector<py::object>& ids = level_ids[l];
    py::dict map = PresizedDict(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      int32_t c = result.levels[l][i];
      if (static_cast<size_t>(c) >= ids.size()) ids.resize(static_cast<size_t>(c) + 1);
      if (!ids[static_cast<size_t>(c)]) ids[static_cast<size_t>(c)] = CommunityId(static_cast<int64_t>(l), c);
      if (PyDict_SetItem(map.ptr(), names[i].ptr(), ids[static_cast<size_t>(c)].ptr()) != 0) {
        throw py::error_already_set();
      }
      breather.Step();
    }
    level_maps.append(map);
  }
  size_t links = 0;
  for (const auto& level : result.parents) links += level.size();
  py::dict parents = PresizedDict(links);
  for (size_t l = 0; l < result.parents.size(); ++l) {
    for (const auto& [child, parent] : result.parents[l]) {
      py::object key = IdOf(level_ids, l, child);
      py::object value = IdOf(level_ids, l + 1, parent);
      if (PyDict_SetItem(parents.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
      breather.Step();
    }
  }
  py::object hierarchy = qo::py::NewInstance(CommunityHierarchy{level_maps, parents});
  // What the call kept is let go as it was made: its references a step at a time, and, for a large
  // graph, its C++ storage on a pool thread.
  DropStepped(names, breather);
  for (std::vector<py::object>& ids : level_ids) DropStepped(ids, breather);
  table.DropObjects(breather);
  if (table.texts().size() >= kFreeOnPoolIds) {
    struct Kept {
      IdTable table;
      std::vector<std::tuple<int32_t, int32_t, double>> edges;
      qo::graph::LouvainResult result;
    };
    qo::parallel::FreeOnPool(Kept{std::move(table), std::move(e), std::move(result)});
  }
  return hierarchy;
}

// A caller's key with the hash Python gave it, found as a dict finds its keys: by the hash, then
// the same object, then the stored key's == (which may run the caller's code, and raise).
struct HeldKey {
  PyObject* obj;
  Py_hash_t hash;
};
struct HeldKeyHash {
  size_t operator()(const HeldKey& k) const { return static_cast<size_t>(k.hash); }
};
struct HeldKeyEq {
  bool operator()(const HeldKey& stored, const HeldKey& probe) const {
    if (stored.obj == probe.obj) return true;
    const int eq = PyObject_RichCompareBool(stored.obj, probe.obj, Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq == 1;
  }
};

HeldKey HashedKey(PyObject* key) {
  const Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1 && PyErr_Occurred()) throw py::error_already_set();
  return HeldKey{key, hash};
}

py::object OneLevel(py::object adj) {
  qo::graph::LouvainLevel level;
  qo::py::GilTurns breather;
  // Each key's position, over the keys `keys` holds: a table that grows a few entries a step.
  qo::SteppedMap<HeldKey, int32_t, HeldKeyHash, HeldKeyEq> index;
  std::vector<py::object> keys;
  if (PyDict_Check(adj.ptr())) {
    const size_t n = static_cast<size_t>(PyDict_GET_SIZE(adj.ptr()));
    keys.reserve(n);
    level.names.reserve(n);
  }
  for (py::handle key : py::iter(adj)) {
    HeldKey held = HashedKey(key.ptr());
    const auto at = static_cast<int32_t>(keys.size());
    level.names.push_back(qo::py::Utf8(key, "node id"));
    keys.push_back(py::reinterpret_borrow<py::object>(key));
    index[held] = at;
    breather.Step();
  }
  level.adj.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    py::object neighbours = adj[keys[i]];
    if (PyDict_Check(neighbours.ptr())) level.adj[i].reserve(static_cast<size_t>(PyDict_GET_SIZE(neighbours.ptr())));
    for (py::handle item : neighbours.attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      py::object name = pair[0];
      auto at = index.find(HashedKey(name.ptr()));
      if (at == index.end()) qo::py::Raise(py::handle(PyExc_KeyError), name);
      const int32_t to = at->second;
      level.adj[i].emplace_back(to, *qo::py::ReadNumber(pair[1], "weight", qo::py::kAsFloat));
      breather.Step();
    }
  }
  std::vector<int32_t> labels;
  {
    // The index and the level are C++ data alone (the index's keys are borrowed): freed here too,
    // a node and a list an id, and merged by the allocator here, rather than in one step with the
    // GIL at the end of the call (or at its next large request, the result's dict).
    qo::py::ReleasedGil release;
    index.clear();
    labels = qo::graph::LouvainOneLevel(level);
    level = qo::graph::LouvainLevel();
    qo::MergeFreedBlocks();
  }
  py::dict out = PresizedDict(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    py::object label = py::int_(labels[i]);
    if (PyDict_SetItem(out.ptr(), keys[i].ptr(), label.ptr()) != 0) throw py::error_already_set();
    breather.Step();
  }
  DropStepped(keys, breather);
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "Louvain community detection: CommunityHierarchy, CommunityDetector and LouvainCommunityDetector.";
  qo::py::Record<CommunityHierarchy>(m, "CommunityHierarchy",
                                     "Per level, each node's community id; and each community's parent on the next level.")
      .field("levels", &CommunityHierarchy::levels, qo::py::kNewList)
      .field("parents", &CommunityHierarchy::parents, qo::py::kNewDict);
  py::object base = qo::py::MakeAbstractClass(m, "CommunityDetector", "Partitions a weighted graph into communities.");
  qo::py::AbstractMethod(base, "detect",
                         "self, edges: list[tuple[str, str, float]], nodes: list[str], *, max_level: int = 3",
                         "The community hierarchy of the graph.");
  qo::py::FinishAbstractClass(base);
  py::class_<Louvain> cls(m, "LouvainCommunityDetector",
                          "Deterministic Louvain: local moving in ascending id order, strict-improvement moves, labels\n"
                          "by smallest member, aggregation, at most `max_level` levels. Runs without the GIL.");
  cls.def(py::init([] { return Louvain(); }));
  cls.def("detect", &Detect, py::arg("edges"), py::arg("nodes"), py::kw_only(), py::arg("max_level") = 3,
          "The hierarchy of the undirected weighted graph of `edges` and `nodes`. A long node list lets other "
          "threads run every few nodes, as a Python loop would: the nodes are read as iterating `nodes` reads "
          "them.");
  cls.def_static("_one_level", &OneLevel, py::arg("adj"),
                 "One level of local moving: each node of `adj` to its label 0..K-1.");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("CommunityDetector", "CommunityHierarchy", "LouvainCommunityDetector"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::community::detector

namespace qo::modules {
void BindRuntimeKnowledgeCommunityDetector(pybind11::module_& m) {
  qo::mod::runtime::knowledge::community::detector::Bind(m);
}
}  // namespace qo::modules
