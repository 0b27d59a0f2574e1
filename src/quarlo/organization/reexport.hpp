// Package files of the organization that only gather names from their modules: binds the names of
// each module into the package, in import order, and sets the export list.
//
// Concurrency: import time, GIL held.
#pragma once

#include <initializer_list>

#include "bridge/bridge.hpp"

namespace qo::organization {
namespace py = pybind11;

// Binds `names` of module `module` into `m` (the very objects of that module).
inline void Import(py::module_& m, const char* module, std::initializer_list<const char*> names) {
  py::module_ src = py::module_::import(module);
  for (const char* name : names) m.attr(name) = src.attr(name);
}

// Sets m.__all__ to `names`, in this order.
inline void ExportList(py::module_& m, std::initializer_list<const char*> names) {
  py::list all;
  for (const char* name : names) all.append(name);
  m.attr("__all__") = all;
}

}  // namespace qo::organization
