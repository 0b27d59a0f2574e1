// Package names bound on first lookup: a package that gathers the public names of its modules can
// leave each module unloaded until one of its names is first asked for (and a module can leave the
// standard library's modules it names unloaded the same way, BindHostNamesOnFirstLookup below).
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
// dir() lists the package's attributes, the names not looked up yet and its public child modules (not
// imported by the listing). Modules not in the module
// table are left out; the names served are returned (name -> defining module).
//
// A package with names of its own that wait for their first lookup (the top package's
// `__version__`) passes `others`: it is called for a name neither listed nor a child module, and
// returns its value (which it may store in the package) or raises the package's AttributeError;
// `other_names` are listed by dir() until they are bound.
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

// Looks up a name that is neither listed nor a child module: the package, the name (a str).
using LazyOthers = py::object (*)(py::handle package, py::handle name);

// AttributeError as a module without a __getattr__ raises it: "module 'a.b' has no attribute 'c'",
// the name as given (a lone surrogate included), with `name` and `obj` set.
[[noreturn]] void RaiseMissingAttribute(py::handle module, py::handle name);

py::dict BindOnFirstLookup(py::module_& m, const LazySource* begin, const LazySource* end,
                           LazyOthers others = nullptr, std::initializer_list<const char*> other_names = {});
inline py::dict BindOnFirstLookup(py::module_& m, std::initializer_list<LazySource> sources,
                                  LazyOthers others = nullptr, std::initializer_list<const char*> other_names = {}) {
  return BindOnFirstLookup(m, sources.begin(), sources.end(), others, other_names);
}

// Names of a module that other modules (the standard library's) give, each bound on its first lookup:
// `attr` of `module`, or `module` itself when `attr` is null; with `module` null, the host logger
// named `attr` (HostLogger); with `make`, what make(m) returns (a class over a base of the standard
// library, made with the module's surface; the first one made is kept). The module's __getattr__ and
// __dir__ are installed as above (a module has one of each: one call per module); any other name is
// missing as RaiseMissingAttribute says.
//
//   qo::py::BindHostNamesOnFirstLookup(m, {{"inspect", "inspect", nullptr}, {"Path", "pathlib", "Path"}});
struct LazyHostName {
  const char* name;
  const char* module;
  const char* attr;
  py::object (*make)(py::module_& m) = nullptr;
};

void BindHostNamesOnFirstLookup(py::module_& m, std::initializer_list<LazyHostName> names);

// The module's `logger`, the host logger `name` (logging.getLogger(name)), bound on its first lookup:
// the logging module loads when the package first logs or someone reads a module's logger, not with
// every module that names one. The package's own log calls take the logger by name (values.hpp).
inline void BindLoggerOnFirstLookup(py::module_& m, const char* name) {
  BindHostNamesOnFirstLookup(m, {{"logger", nullptr, name}});
}

}  // namespace qo::py
