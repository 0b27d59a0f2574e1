// The C++ index behind a quarlo.runtime.knowledge.bm25_index.BM25Index object, for the knowledge
// modules that score in C++ (the keyword retriever, the content store).
//
// Concurrency: needs the GIL; the index is changed on the event loop thread only. A worker thread
// may read it under its ReadLock() while it holds a SharedIndexOf reference.
#pragma once

#include <memory>

#include "bridge/bridge.hpp"
#include "lib/knowledge/bm25.hpp"

namespace qo::mod::runtime::knowledge::bm25_index {
namespace py = pybind11;

// The index held by `obj`, or null when `obj` is not a BM25Index.
qo::knowledge::Bm25Index* IndexOf(py::handle obj);

// The index as a shared reference that keeps it alive on its own (for a worker thread that reads it
// after the Python object may be gone), for a ranking that reads the C++ index in place of the
// object's own reads: null when `obj` is not a BM25Index, or is a subclass that overrides any of
// its reads (n_docs, avgdl, df, doc_len, seq, postings, source_ids, covers_corpus, stats).
std::shared_ptr<qo::knowledge::Bm25Index> SharedIndexOf(py::handle obj);

}  // namespace qo::mod::runtime::knowledge::bm25_index
