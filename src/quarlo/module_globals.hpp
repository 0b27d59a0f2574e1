// A module's globals, read when they are used: the names a module's functions look up on every call
// because users and tests may rebind them (a replaced validate_url, a stand-in WebFetcher, the
// module's logger, a patched get_current_context of the context module). The module object is the
// one a bind function was given (its own) or imported (another module whose global is read so),
// kept for the process; names are interned. Objects of other modules that are read once come from
// the bridge's import table (bridge/names.hpp), or from the header their package exports.
//
//   ModuleGlobals g_globals;                      // in the module's .cpp, anonymous namespace
//   void BindX(py::module_& m) { g_globals.Set(m); ... }
//   py::object validate = g_globals.Get("validate_url");
//
// Concurrency: needs the GIL. Set runs at import; Get and Put on any thread holding the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include "bridge/values.hpp"

namespace qo::mod::module_globals {
namespace py = pybind11;

class ModuleGlobals {
 public:
  constexpr ModuleGlobals() = default;

  // Keeps `module` (a module made anew replaces the earlier one, which stays alive).
  // REQUIRES: called by a bind function.
  void Set(py::handle module) { module_ = py::reinterpret_borrow<py::object>(module).release().ptr(); }

  // The global `name` now; AttributeError when the module has none.
  // REQUIRES: Set ran; `name` is a string literal (qo::py::Name keeps it by address).
  py::object Get(const char* name) const {
    return qo::py::Steal(PyObject_GetAttr(module_, qo::py::Name(name)));
  }

  // The global `name` now, or `fallback` when the module has none (AttributeError only; other
  // errors propagate). REQUIRES: as Get.
  py::object GetOr(const char* name, py::handle fallback) const {
    return qo::py::AttrOr(py::handle(module_), name, fallback);
  }

  // Binds the global `name` (a string literal) to `value`.
  void Put(const char* name, py::handle value) const {
    if (PyObject_SetAttr(module_, qo::py::Name(name), value.ptr()) != 0) throw py::error_already_set();
  }

 private:
  PyObject* module_ = nullptr;
};

}  // namespace qo::mod::module_globals
