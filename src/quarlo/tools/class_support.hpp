// What the tool modules need beyond the bridge's class kit (bridge/class.hpp, abc.hpp, error.hpp's
// DefMethod, async.hpp's DefAsync): classes made per call and never stored in a module (a decorated
// function's tool class, a descriptor's metadata-only tool class), and an exact-type fast path to the
// C++ record of a pybind11 object.
//
// Concurrency: import time and calls on the event loop thread, with the GIL held.
#pragma once

#include <typeindex>

#include "bridge/bridge.hpp"

namespace qo::tools {
namespace py = pybind11;

// A new plain Python class `name` whose __module__ is `module`, made by the metaclass of its first
// base (`type` without bases) like a class statement would, and stored nowhere: for classes made per
// call. Module-level classes come from the bridge's qo::py::MakeClass, which also stores them.
py::object MakeTransientClass(const char* module, const char* name, py::tuple bases, const char* doc);

// The C++ record behind `obj` when obj's type is exactly the class bound for T (no subclass), else
// null. Borrowed from `obj`. A fast path for hot loops: it skips pybind11's type lookup by name.
template <class T>
const T* AsExactly(py::handle obj) {
  static const py::detail::type_info* info = nullptr;
  if (info == nullptr) {
    info = py::detail::get_type_info(std::type_index(typeid(T)));
    if (info == nullptr) return nullptr;  // not bound (yet)
  }
  if (Py_TYPE(obj.ptr()) != info->type) return nullptr;
  py::detail::type_caster_generic caster(info);
  if (!caster.load(obj, false)) return nullptr;
  return static_cast<const T*>(caster.value);
}

}  // namespace qo::tools
