// Class-building helpers of the prompt package: plain Python functions with a real signature that
// call a C++ implementation, plain classes, and record signatures.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"

namespace qo::mod::prompt::support {
namespace py = pybind11;

// The class-building helpers live in the bridge (bridge/plain.hpp); these names stay for the
// package's modules.
inline constexpr auto& DefFunction = qo::py::DefEagerFunction;
inline constexpr auto& DefClassMethod = qo::py::DefEagerClassMethod;
using qo::py::MakePlainClass;

// Record signatures of this package show an enum-member default as <factory>.
inline void SetRecordSignature(py::handle cls, int required) {
  qo::py::SetRecordSignature(cls, required, {}, qo::py::EnumDefault::kFactory);
}

}  // namespace qo::mod::prompt::support
