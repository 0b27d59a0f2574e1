// What quarlo.tools.selection offers the tool package's other modules in C++.
//
// Concurrency: the caller's thread with the GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::tools::selection {
namespace py = pybind11;

// rank_descriptors(query, descriptors, top_k=top_k): the descriptors that share a word with the
// query, best BM25 score first, cut to `top_k` when it is not None.
py::list RankDescriptors(py::handle query, py::handle descriptors, py::object top_k);

}  // namespace qo::mod::tools::selection
