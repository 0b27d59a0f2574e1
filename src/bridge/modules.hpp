// The lazy module tree: every Python module of the package is a line of src/quarlo/modules.inc
// (dotted name and bind function). A meta-path finder installed by the top package creates a module
// on its first import by running its bind function into a fresh module object; packages get a
// __path__ that pkgutil can walk.
//
// Concurrency: one thread at a time runs the package's bind functions (the load lock, modules.cpp);
// another thread that imports a module of the package meanwhile waits, the GIL let go, for that
// load to end. Everything else with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/imports.hpp"  // LoadModule and StillLoading, which the tree serves

namespace qo::py {
namespace py = pybind11;

using BindFn = void (*)(py::module_&);

struct ModuleDef {
  const char* name;  // dotted, e.g. "quarlo.core.types"
  BindFn bind;
  bool package;
};

// The module table; null when `name` is not a module of the package.
const ModuleDef* FindModule(std::string_view name);

// The last parts of the names of the public modules directly below `package` ("quarlo" gives "core",
// "memory", ...), in table order; a name starting with an underscore is left out.
std::vector<std::string_view> PublicChildNames(std::string_view package);

// The package's modules that the interpreter's own import machinery was asked for from inside a load
// (an import that bypassed LoadModule) in this process, in order, for the tests: each is an import
// that could wait on a thread waiting for this one.
std::vector<std::string> HostImportsInsideLoads();

// Installs the finder and the path hook, sets the top package's __path__ and runs its bind function.
void InitModuleTree(py::module_& top);

}  // namespace qo::py

// Every bind function lives in this namespace.
namespace qo::modules {
namespace py = pybind11;
}
