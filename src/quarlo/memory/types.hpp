// quarlo.memory.types: the memory type and memory lifecycle state enumerations (string enums).
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::types {
namespace py = pybind11;

// The enumeration classes; importing quarlo.memory.types on first use.
py::handle MemoryTypeClass();
py::handle LifecycleStateClass();

}  // namespace qo::mod::memory::types
