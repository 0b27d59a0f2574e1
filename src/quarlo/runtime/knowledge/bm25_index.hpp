// The C++ index behind a quarlo.runtime.knowledge.bm25_index.BM25Index object, for the knowledge
// modules that score in C++ (the keyword retriever, the content store).
//
// Concurrency: needs the GIL; the index is read and changed on the event loop thread only.
#pragma once

#include "bridge/bridge.hpp"
#include "lib/knowledge/bm25.hpp"

namespace qo::knowledge {
namespace py = pybind11;

// The index held by `obj`, or null when `obj` is not a BM25Index.
Bm25Index* IndexOf(py::handle obj);

}  // namespace qo::knowledge
