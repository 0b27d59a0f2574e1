// Class-building helpers of the speech package: value enumerations, plain Python functions with a
// real signature that call a C++ implementation, and plain classes with a fixed set of slots.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"

namespace qo::mod::speech::support {
namespace py = pybind11;

// The class-building helpers live in the bridge (bridge/plain.hpp); these names stay for the
// package's modules.
inline constexpr auto& DefClassMethod = qo::py::DefEagerClassMethod;
inline constexpr auto& DefFunction = qo::py::DefEagerFunction;
inline constexpr auto& MakeFunction = qo::py::MakeEagerFunction;
using qo::py::MakePlainClass;
using qo::py::SetRecordSignature;

// The datetime class, cached.
inline py::handle DateTimeClass() { return qo::py::ImportAttr("datetime", "datetime"); }

}  // namespace qo::mod::speech::support
