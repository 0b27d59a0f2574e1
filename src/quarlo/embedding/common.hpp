// What the modules of quarlo.embedding share.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"

namespace qo::mod::embedding {
namespace py = pybind11;

// Python-level signatures for functions bound with pybind11 (bridge/plain.hpp).
using qo::py::DefSignature;

}  // namespace qo::mod::embedding
