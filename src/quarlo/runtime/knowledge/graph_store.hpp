// Helpers the knowledge graph modules share: the text of a Python str for the graph kernels, the
// resolved tenant namespace as UTF-8, and the neighbour-entry dicts the stores hand out.
//
// Concurrency: needs the GIL.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::graph_common {
namespace py = pybind11;

// The UTF-8 bytes of `text` (lone surrogates kept); TypeError naming `what` for a non-str.
std::string Text(py::handle text, const char* what);
// resolve_tenant(tenant) as UTF-8 bytes.
std::string TenantKey(py::handle tenant);
// An integer argument as int64 (saturating); TypeError for a non-int.
int64_t Depth(py::handle depth);
// [{"id": ..., "hop": ..., "weight": ...}, ...]
py::list NeighbourEntries(const std::vector<std::tuple<std::string, int32_t, double>>& reached);
// One neighbour entry {"id": id, "hop": hop, "weight": weight}: a new reference (steals nothing).
PyObject* NeighbourEntry(PyObject* id, int32_t hop, double weight);
// The (entity id, weight) pairs of a weighted-entities mapping, in its order.
std::vector<std::pair<std::string, double>> WeightedPairs(py::handle weighted);

}  // namespace qo::mod::runtime::knowledge::graph_common

namespace qo::mod::runtime::knowledge::graph_common {

// The text form of a JSON-decoded value: the str itself, else str(value).
py::str TextForm(py::handle value);

}  // namespace qo::mod::runtime::knowledge::graph_common
