// The built-in memory stores a configuration names (memory.backend: "sqlite", ...) and the rule for
// the constructor argument a store takes the memory URL under: the table the backend factory
// (quarlo.memory.backend.factory) resolves names by, and the rule both the factory and the service
// container's start-time check follow. It sits below both, so the container reaches it without
// including the memory package.
//
// Concurrency: GIL held.
#pragma once

#include <span>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::core::memory_stores {
namespace py = pybind11;

struct Builtin {
  const char* name;        // the configuration's name
  const char* module;      // where the class lives
  const char* cls;         // the class's name there
  qo::py::ImportName row;  // the class in the import table
  const char* url_arg;     // the argument the URL goes to; null: the store takes none
};

// Every built-in store, in the table's order.
std::span<const Builtin> Builtins();

// The built-in store `spec` names (a str equal to its name), or null.
const Builtin* FindBuiltin(py::handle spec);

// The constructor argument the store `spec` names takes the URL under, by name alone: a builtin
// name's own (None: it takes none), `url` for any other spec.
py::object UrlKwarg(py::handle spec);

// The constructor argument that receives the URL for a store of class `cls` (None: not resolved)
// named by `spec`, or None when the URL is dropped. A builtin name gives its own argument; any other
// spec gives `url`, except for a subclass of a builtin store whose constructor names no `url`
// parameter: it takes what its builtin parent takes (path, dsn or url; nothing for the in-memory
// store).
py::object UrlArgumentFor(py::handle spec, py::handle cls);

}  // namespace qo::mod::core::memory_stores
