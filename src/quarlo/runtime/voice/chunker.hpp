// quarlo.runtime.voice.chunker from C++: the chunk minimum as the chunker takes it.
//
// Concurrency: GIL held.
#pragma once

#include <cstdint>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::voice::chunker {
namespace py = pybind11;

// A chunk minimum as a C++ integer: any int (a bool too), values beyond 64 bits clamped; TypeError
// "<what> must be an int, not <type>" for anything else.
int64_t MinChars(py::handle value, const char* what);

}  // namespace qo::mod::runtime::voice::chunker
