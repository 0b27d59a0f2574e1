// Copies and pickles of the provider adapters (not a Python module of its own). copy.copy,
// copy.deepcopy and pickle (every protocol) of an adapter, or of a user's subclass of one, give a
// working provider with the same settings, the API key included: the copy is made by the module's
// `_rebuild`, which runs the built-in class's own __init__ over the settings the original holds
// (never the subclass's __init__, whose parameters may differ), and then receives the rest of the
// object's state as Python would carry it (a subclass's __dict__ and slots, or what its own
// __getstate__ returns, restored by its own __setstate__ when it has one). The connections of the
// original are not shared: the copy opens its own.
//
// Concurrency: import time for DefCopies; the methods on any thread holding the GIL.
#pragma once

#include <initializer_list>
#include <utility>

#include "bridge/bridge.hpp"

namespace qo::mod::providers::vendor {
namespace py = pybind11;

// Defines `__reduce_ex__` on the built-in adapter class `cls` and `_rebuild(cls, settings)` in its
// module `m`. `settings` pairs each parameter of cls's __init__ with the read-only property that
// holds its value. REQUIRES: literals; `cls` lives as long as the process (a module's class).
void DefCopies(py::module_& m, py::handle cls, std::initializer_list<std::pair<const char*, const char*>> settings);

}  // namespace qo::mod::providers::vendor
