// Helpers the tool modules share to build Python classes from C++: abstract base classes with the
// behaviour of Python's abc module (a subclass that leaves an abstract member undefined cannot be
// instantiated, with Python's own message), and plain Python classes for tools and bases that
// applications subclass with their own __init__ (their state lives in the bridge's typed-state slot,
// bridge/typed_state.hpp, never in the instance __dict__).
//
// Concurrency: import time and calls on the event loop thread, with the GIL held.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "bridge/bridge.hpp"

namespace qo::tools {
namespace py = pybind11;

// A plain Python class `name` of module `module` (the bridge's MakeClass: the metaclass of the first
// base, `type` without bases), for bases users subclass with their own __init__. Interfaces come
// from the bridge's interface builder (bridge/abc.hpp).
py::object MakeClass(const char* module, const char* name, py::tuple bases, const char* doc);

// Recomputes the abstract member set after members were added (abc.update_abstractmethods).
void FinishClass(py::handle cls);

// A method bound like a Python function (receives the instance first).
// pybind11 treats a function named __init__ as the constructor of a pybind11 class; these classes
// are not, so an initializer is bound under another internal name.
template <class F, class... Extra>
void AddMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  const char* internal_name = std::string_view(name) == "__init__" ? "_initialize" : name;
  py::cpp_function fn(std::forward<F>(f), py::name(internal_name), py::is_method(cls), extra...);
  py::setattr(cls, name, fn);
}

// A read-only property whose getter receives the instance.
template <class F>
void AddProperty(py::handle cls, const char* name, F&& getter, const char* doc = nullptr) {
  py::cpp_function fget(std::forward<F>(getter), py::name(name));
  py::object prop = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
      fget, py::none(), py::none(), doc ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

// A static method (reading it through an instance gives the function itself).
template <class F, class... Extra>
void AddStaticMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
  py::setattr(cls, name, py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr())));
}

// A class method (receives the class first).
template <class F, class... Extra>
void AddClassMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
  py::setattr(cls, name, py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr())));
}

// A deep copy of a JSON-like value (dicts and lists copied, everything else shared).
py::object DeepCopyJson(py::handle value);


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

// a == b by Python's rules (the bridge's).
inline bool Equal(py::handle a, py::handle b) { return qo::py::Equal(a, b); }

// The UTF-8 form of a str; lone surrogates are kept in their three-byte form.
std::string Utf8(py::handle text);

// Text of an error object: str(exc).
std::string ErrorText(py::handle exc);

}  // namespace qo::tools
