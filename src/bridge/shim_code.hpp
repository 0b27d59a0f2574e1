// The code objects of the bridge's shims: the Python core that compiles one body per parameter
// shape (and makes the functions whose parameter lists only the compiler reads), and the body of
// a shape with each function's own names, constants and implementation put in.
//
// Concurrency: calls on the thread holding the GIL. The codes live for the process.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "bridge/shim_params.hpp"

namespace qo::py::shim_internal {

// The namespace of the core source (run at the package's first shim), and one of its names.
py::dict& Namespace();
py::object Helper(py::dict& ns, const char* name);

// The body code of shape `s` with placeholder names (borrowed, kept for the process). kind: 0
// plain call, 1 awaited call, 2 returns None; by_name: keyword-only parameters passed on by name
// (1), **kwargs as one dict (2).
PyObject* BodyCode(const Shape& s, bool is_async, int kind, int by_name);

// A constant of a body with `impl` in place of the implementation's placeholder and the names of
// `table` (placeholder, name) in place of the keyword-only placeholders.
py::object Swap(py::handle c, py::handle impl, const std::vector<std::pair<py::object, py::object>>& table);

// `body` with the function's own parameter names, constants, name and qualname.
py::object Renamed(py::handle body, py::handle varnames, py::handle consts, py::handle name, py::handle qualname);

}  // namespace qo::py::shim_internal
