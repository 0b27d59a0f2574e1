// Shared by the reflection package's modules: re-exporting names of defining modules into a
// package surface.
//
// Concurrency: import time, GIL held.
#pragma once

#include <initializer_list>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::kit {
namespace py = pybind11;

// Binds `names` of module `source` into `m` (the very objects) and appends them to `all`.
inline void ReExport(py::module_& m, py::list& all, const char* source, std::initializer_list<const char*> names) {
  py::module_ from = py::module_::import(source);
  for (const char* name : names) {
    m.attr(name) = from.attr(name);
    all.append(name);
  }
}

}  // namespace qo::mod::runtime::reflection::kit
