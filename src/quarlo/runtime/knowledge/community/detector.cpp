// quarlo.runtime.knowledge.community.detector: CommunityHierarchy, the CommunityDetector interface
// and LouvainCommunityDetector, whose levels are computed by lib/graph's deterministic Louvain with
// the GIL released (on lib/parallel's pool for large graphs).
#include <climits>
#include <deque>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bridge/gil.hpp"
#include "lib/base/stepped_map.hpp"
#include "bridge/bridge.hpp"
#include "lib/base/small_table.hpp"
#include "lib/graph/louvain.hpp"
#include "bridge/gil_turns.hpp"

namespace qo::mod::runtime::knowledge::community::detector {

namespace py = pybind11;

namespace {

struct CommunityHierarchy {
  py::object levels, parents;
};
struct Louvain {};

py::str CommunityId(int64_t level, int32_t label) {
  return py::str("L" + std::to_string(level) + "_C" + std::to_string(label));
}

// Node ids interned on the caller's own str objects. A str met again is found by its address (the
// table keeps a reference to each object it records, so no address is reused while it runs); a
// distinct object holding the same text is found by its UTF-8 bytes and left unrecorded, so a
// stream of fresh objects holds no more than one object per id.
class IdTable {
 public:
  IdTable() : slots_(size_t{1} << 10) {}

  // The index of `id`, entering it if new. REQUIRES: the GIL.
  int32_t See(PyObject* id) {
    Slot& slot = slots_.Find(qo::HashAddress(id), [id](const Slot& s) { return s.obj == id; });
    if (!slot.Empty()) return slot.index;
    if (!PyUnicode_Check(id)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "node id must be str, not " + qo::py::TypeName(py::handle(id)));
    }
    std::string spill;
    std::string_view text = qo::py::Utf8View(py::handle(id), spill);
    auto found = by_text_.find(text);
    if (found != by_text_.end()) return found->second;
    if (!spill.empty()) {
      spills_.push_back(std::move(spill));
      text = spills_.back();
    }
    const int32_t index = static_cast<int32_t>(texts_.size());
    texts_.push_back(text);
    objects_.push_back(py::reinterpret_borrow<py::object>(id));
    by_text_.emplace(text, index);
    slots_.Fill(slot, Slot{id, index}, [](const Slot& s) { return qo::HashAddress(s.obj); });
    return index;
  }

  // Starts loading the slot `id` would be looked up in.
  void Prefetch(PyObject* id) const { slots_.Prefetch(qo::HashAddress(id)); }

  const std::vector<std::string_view>& texts() const { return texts_; }
  // The str to hand back for id `index`: the caller's own object when it is a plain str.
  py::object Name(int32_t index) const {
    const py::object& obj = objects_[static_cast<size_t>(index)];
    if (PyUnicode_CheckExact(obj.ptr())) return obj;
    return qo::py::FromUtf8(texts_[static_cast<size_t>(index)]);
  }

 private:
  struct Slot {
    PyObject* obj = nullptr;
    int32_t index = 0;
    bool Empty() const { return obj == nullptr; }
  };

  qo::SmallTable<Slot> slots_;
  std::vector<py::object> objects_;        // per index, the first object met with its text
  std::vector<std::string_view> texts_;    // per index, its UTF-8 bytes (the object's own or a spill)
  std::deque<std::string> spills_;         // texts with lone surrogates, in their three-byte form
  qo::SteppedMap<std::string_view, int32_t> by_text_;
};

py::object Detect(py::object self, py::object edges, py::object nodes, py::object max_level) {
  (void)self;
  IdTable table;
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
    double w = PyFloat_CheckExact(weight) ? PyFloat_AS_DOUBLE(weight) : PyFloat_AsDouble(weight);
    if (w == -1.0 && PyErr_Occurred()) throw py::error_already_set();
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
    result = qo::graph::LouvainDetectIds(table.texts(), e, levels);
  }
  std::vector<py::object> names;
  names.reserve(result.order.size());
  for (int32_t i : result.order) names.push_back(table.Name(i));
  py::list level_maps;
  for (size_t l = 0; l < result.levels.size(); ++l) {
    std::vector<py::object> ids;  // community number -> id text, made once
    py::dict map;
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
  py::dict parents;
  for (size_t l = 0; l < result.parents.size(); ++l) {
    for (const auto& [child, parent] : result.parents[l]) {
      parents[CommunityId(static_cast<int64_t>(l), child)] = CommunityId(static_cast<int64_t>(l + 1), parent);
      breather.Step();
    }
  }
  return qo::py::NewInstance(CommunityHierarchy{level_maps, parents});
}

py::object OneLevel(py::object adj) {
  qo::graph::LouvainLevel level;
  qo::py::GilTurns breather;
  py::dict index;
  std::vector<py::object> keys;
  for (py::handle key : py::iter(adj)) {
    index[key] = py::int_(keys.size());
    keys.push_back(py::reinterpret_borrow<py::object>(key));
    level.names.push_back(qo::py::Utf8(key, "node id"));
    breather.Step();
  }
  level.adj.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    for (py::handle item : adj[keys[i]].attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      PyObject* at = PyDict_GetItemWithError(index.ptr(), pair[0].ptr());
      if (at == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        qo::py::Raise(py::handle(PyExc_KeyError), py::object(pair[0]));
      }
      level.adj[i].emplace_back(static_cast<int32_t>(PyLong_AsLong(at)), py::cast<double>(py::float_(pair[1])));
      breather.Step();
    }
  }
  std::vector<int32_t> labels;
  {
    qo::py::ReleasedGil release;
    labels = qo::graph::LouvainOneLevel(level);
  }
  py::dict out;
  for (size_t i = 0; i < keys.size(); ++i) {
    out[keys[i]] = py::int_(labels[i]);
    breather.Step();
  }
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
          "The hierarchy of the undirected weighted graph of `edges` and `nodes`.");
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
