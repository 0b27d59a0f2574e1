// The search pipeline's read adapter as the retrieval strategies see it: the strategies that the
// built-in store serves look through the adapter to the read repository it forwards to.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::search {
namespace py = pybind11;

// The class _ReadRepositoryAdapter; null until quarlo.memory.pipeline.search is loaded (then no
// adapter exists yet either).
py::handle ReadAdapterClass();

// The read repository an adapter forwards to. REQUIRES: an instance of ReadAdapterClass().
py::object AdaptedRepository(py::handle adapter);

}  // namespace qo::mod::memory::pipeline::search
