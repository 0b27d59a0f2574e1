// Package files that only gather names from their modules: bind the names of each module into the
// package, in import order (the very objects of that module), and set the export list.
//
// Concurrency: import time, GIL held.
#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"

namespace qo::py {
namespace py = pybind11;

// Binds `names` of module `module` into `m` (the very objects of that module).
inline void ImportNames(py::module_& m, const char* module, std::initializer_list<const char*> names) {
  py::module_ src = LoadModule(module);
  for (const char* name : names) m.attr(name) = src.attr(name);
}

// Binds the name `name` of module `module` into `m` under the name `as` (the very object).
inline void ImportNameAs(py::module_& m, const char* module, const char* name, const char* as) {
  m.attr(as) = LoadModule(module).attr(name);
}

// Binds the module `module` itself into `m` under the name `as`.
inline void ImportModuleAs(py::module_& m, const char* module, const char* as) {
  m.attr(as) = LoadModule(module);
}

// Binds `names` of module `module` into `m` (the very objects of that module) and appends them to
// `all`, in order; for packages that build their export list as they go.
inline void ReExport(py::module_& m, py::list& all, const char* module, std::initializer_list<const char*> names) {
  py::module_ src = LoadModule(module);
  for (const char* name : names) {
    m.attr(name) = src.attr(name);
    all.append(name);
  }
}

// Sets m.__all__ to `names`, in this order.
inline void SetExports(py::module_& m, std::initializer_list<const char*> names) {
  py::list all;
  for (const char* name : names) all.append(name);
  m.attr("__all__") = all;
}

}  // namespace qo::py
