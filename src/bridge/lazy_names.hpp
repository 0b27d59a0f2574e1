// Package names bound on first lookup: a package that gathers the public names of its modules can
// leave each module unloaded until one of its names is first asked for.
//
//   qo::py::BindOnFirstLookup(m, {
//       {"quarlo.memory.record", {"MemoryRecord"}},
//       {"quarlo.memory.types", {"LifecycleState", "MemoryType"}},
//   });
//
// installs the package's __getattr__ and __dir__. The first lookup of a listed name imports its
// module, stores that module's very object in the package (later lookups are plain attribute reads)
// and returns it; where two modules list one name, the later one in the list gives it, as an eager
// package body binding them in that order would. A child module of the package in the module table
// is imported on its first lookup as well (as an eager body that imported it would have left it an
// attribute). Any other name raises AttributeError naming the package and the name by their reprs.
// dir() lists the package's attributes and the names not looked up yet. Modules not in the module
// table are left out; the names served are returned (name -> defining module).
//
// A module of the package itself stays importable on its own: it loads what its classes need
// through the module table's dependencies (modules.cpp), not through the package body.
//
// Concurrency: import time and attribute look-ups, with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace qo::py {
namespace py = pybind11;

struct LazySource {
  const char* module;
  std::initializer_list<const char*> names;
};

py::dict BindOnFirstLookup(py::module_& m, const LazySource* begin, const LazySource* end);
inline py::dict BindOnFirstLookup(py::module_& m, std::initializer_list<LazySource> sources) {
  return BindOnFirstLookup(m, sources.begin(), sources.end());
}

}  // namespace qo::py
