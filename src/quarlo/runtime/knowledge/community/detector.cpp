// quarlo.runtime.knowledge.community.detector: CommunityHierarchy, the CommunityDetector interface
// and LouvainCommunityDetector, whose levels are computed by lib/graph's deterministic Louvain on a
// worker-free call with the GIL released.
#include <string>
#include <tuple>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/graph/louvain.hpp"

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

py::object Detect(py::object self, py::object edges, py::object nodes, py::object max_level) {
  (void)self;
  // Ids are interned through a dict keyed by the str objects themselves (equal texts meet).
  py::dict index;
  std::vector<std::string> ids;
  auto see = [&](PyObject* id) -> int32_t {
    PyObject* found = PyDict_GetItemWithError(index.ptr(), id);
    if (found != nullptr) return static_cast<int32_t>(PyLong_AsLong(found));
    if (PyErr_Occurred()) throw py::error_already_set();
    ids.push_back(qo::py::Utf8(id, "node id"));
    py::int_ at(ids.size() - 1);
    if (PyDict_SetItem(index.ptr(), id, at.ptr()) != 0) throw py::error_already_set();
    return static_cast<int32_t>(ids.size() - 1);
  };
  for (py::handle id : py::iter(nodes)) see(id.ptr());
  std::vector<std::tuple<int32_t, int32_t, double>> e;
  for (py::handle item : py::iter(edges)) {
    py::object triple = PyTuple_Check(item.ptr()) ? py::reinterpret_borrow<py::object>(item)
                                                   : py::object(py::tuple(py::reinterpret_borrow<py::object>(item)));
    if (PyTuple_GET_SIZE(triple.ptr()) != 3) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "an edge is a (source, target, weight) triple");
    }
    int32_t a = see(PyTuple_GET_ITEM(triple.ptr(), 0));
    int32_t b = see(PyTuple_GET_ITEM(triple.ptr(), 1));
    double w = PyFloat_AsDouble(PyTuple_GET_ITEM(triple.ptr(), 2));
    if (w == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    e.emplace_back(a, b, w);
  }
  if (!PyLong_Check(max_level.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "max_level must be int");
  int overflow = 0;
  long long levels = PyLong_AsLongLongAndOverflow(max_level.ptr(), &overflow);
  if (overflow > 0) levels = 1LL << 40;
  if (overflow < 0) levels = 0;
  qo::graph::LouvainResult result;
  {
    py::gil_scoped_release release;
    result = qo::graph::LouvainDetectIds(std::move(ids), e, levels);
  }
  std::vector<py::object> names;
  names.reserve(result.nodes.size());
  for (const std::string& id : result.nodes) names.push_back(qo::py::FromUtf8(id));
  py::list level_maps;
  for (size_t l = 0; l < result.levels.size(); ++l) {
    std::vector<py::object> ids;  // community number -> id text, made once
    py::dict map;
    for (size_t i = 0; i < names.size(); ++i) {
      int32_t c = result.levels[l][i];
      if (static_cast<size_t>(c) >= ids.size()) ids.resize(static_cast<size_t>(c) + 1);
      if (!ids[static_cast<size_t>(c)]) ids[static_cast<size_t>(c)] = CommunityId(static_cast<int64_t>(l), c);
      map[names[i]] = ids[static_cast<size_t>(c)];
    }
    level_maps.append(map);
  }
  py::dict parents;
  for (size_t l = 0; l < result.parents.size(); ++l) {
    for (const auto& [child, parent] : result.parents[l]) {
      parents[CommunityId(static_cast<int64_t>(l), child)] = CommunityId(static_cast<int64_t>(l + 1), parent);
    }
  }
  return qo::py::NewInstance(CommunityHierarchy{level_maps, parents});
}

py::object OneLevel(py::object adj) {
  qo::graph::LouvainLevel level;
  py::dict index;
  std::vector<py::object> keys;
  for (py::handle key : py::iter(adj)) {
    index[key] = py::int_(keys.size());
    keys.push_back(py::reinterpret_borrow<py::object>(key));
    level.names.push_back(qo::py::Utf8(key, "node id"));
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
    }
  }
  std::vector<int32_t> labels;
  {
    py::gil_scoped_release release;
    labels = qo::graph::LouvainOneLevel(level);
  }
  py::dict out;
  for (size_t i = 0; i < keys.size(); ++i) out[keys[i]] = py::int_(labels[i]);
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
