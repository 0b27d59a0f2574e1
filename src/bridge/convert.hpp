// Value conversion helpers: Python text forms taken from CPython itself.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace qo::py {
namespace py = pybind11;

// str(obj): an integer in decimal, a float in its shortest round-trip form with a fractional part
// (30.0, 0.25), a string unchanged. Text holding a lone surrogate (which has no UTF-8 form) gets it as
// a backslash escape (Python's "backslashreplace"), so the result is always valid UTF-8.
std::string Str(py::handle obj);

// repr(obj).
std::string Repr(py::handle obj);

// The interpreter's limit on the digits of an int converted to or from decimal text
// (sys.get_int_max_str_digits()); 0 when there is none.
Py_ssize_t IntTextDigitLimit();

// The number of decimal digits of `obj` when it is an int whose decimal text passes that limit, else
// 0. Such an int has no repr() or str() (both raise ValueError), so a message tells its size instead.
std::size_t DigitsPastTextLimit(py::handle obj);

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
