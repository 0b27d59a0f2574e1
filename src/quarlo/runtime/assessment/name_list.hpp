// A new list of texts from literal names, for the settings records of evaluation and reflection
// (each record gets its own list of the components it enables).
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include <initializer_list>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

inline py::list NameList(std::initializer_list<const char*> names) {
  py::list out;
  for (const char* name : names) out.append(py::str(name));
  return out;
}

}  // namespace qo::mod::runtime::assessment
