// Value conversion helpers: Python text forms taken from CPython itself.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace qo::py {
namespace py = pybind11;

// str(obj): an integer in decimal, a float in its shortest round-trip form with a fractional part
// (30.0, 0.25), a string unchanged. Text holding a lone surrogate (which has no UTF-8 form) gets it as
// a backslash escape (Python's "backslashreplace"), so the result is always valid UTF-8.
std::string Str(py::handle obj);

// repr(obj).
std::string Repr(py::handle obj);

// The dotted-free name of obj's type: "int", "dict", "Message".
std::string TypeName(py::handle obj);

// The __module__ and __qualname__ a function or class named `name` gets when defined in `scope`
// (a module, or a class for a method / nested class).
struct QualifiedName {
  std::string module;
  std::string qualname;
};
QualifiedName NameIn(py::handle scope, const char* name);

}  // namespace qo::py
