// Precompiled header of the extension: pybind11 and the standard library parts every module uses.
#pragma once
// Python's headers first, then the makers that mark what they make, so that pybind11 and every file
// of the extension make their functions and classes through them (entry_makers.hpp).
#include <Python.h>

#include "bridge/entry_makers.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The names pybind11 writes into signatures for its own object types, given as constants: without
// them it spells each one by demangling its typeid at every definition, thousands of times at
// import. The text is the one the demangled name gives ("object", "dict", ...).
namespace pybind11::detail {
#define QO_PY_HANDLE_NAME(T)                             \
  template <>                                            \
  struct handle_type_name<T> {                           \
    static constexpr auto name = const_name(#T);         \
  }
QO_PY_HANDLE_NAME(object);
QO_PY_HANDLE_NAME(handle);
QO_PY_HANDLE_NAME(dict);
QO_PY_HANDLE_NAME(list);
QO_PY_HANDLE_NAME(tuple);
QO_PY_HANDLE_NAME(str);
QO_PY_HANDLE_NAME(set);
QO_PY_HANDLE_NAME(cpp_function);
QO_PY_HANDLE_NAME(module_);
#undef QO_PY_HANDLE_NAME
}  // namespace pybind11::detail
