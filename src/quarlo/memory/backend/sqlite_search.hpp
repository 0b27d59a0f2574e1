// The SQLite memory store's rankings (module quarlo.memory.backend.sqlite): the exhaustive cosine
// search over its vector cache and the blended keyword and cosine ranking the retrieval strategies
// push down to it.
//
// Concurrency: event loop thread, GIL held; the ranking runs on a worker thread under the store's
// lock, or on this thread over small current caches when the lock is free at once.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::sqlite {
namespace py = pybind11;

qo::py::Task<py::object> Search(py::object self, py::object embedding, py::object tenant, py::object limit,
                                py::object score_threshold, py::object user);
qo::py::Task<py::object> RankBlend(py::object self, py::object find, py::object search, py::object vector,
                                   py::object lexical, py::object blend, py::object k);

}  // namespace qo::mod::memory::backend::sqlite
