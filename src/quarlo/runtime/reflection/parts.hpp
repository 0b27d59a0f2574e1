// What the reflection strategies share with the modules that list them: the reflection types.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::parts {
namespace py = pybind11;

// A new list of the nine ReflectionType members in declaration order.
py::list AllReflectionTypes();

}  // namespace qo::mod::runtime::reflection::parts
