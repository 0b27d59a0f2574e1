// The one road by which the bridge's enum helpers (enum.hpp, int_enum.hpp) create a Python enum
// class deriving straight from one of the enum module's bases. Internal to those helpers.
//
// Concurrency: import time, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "bridge/convert.hpp"

namespace qo::py::enum_internal {
namespace py = pybind11;

// The enum class `name` with base `base` (enum.Enum, enum.StrEnum or enum.IntEnum), members
// `items` (a list of (name, value) tuples, in order), named by `qn`, docstring `doc` (None when
// null): the class the functional API (`base(name, items, module=..., qualname=...)`) makes, with
// the same dict, members and behaviour. Not stored anywhere.
py::object MakeDerived(py::handle base, const char* name, py::handle items, const QualifiedName& qn,
                       const char* doc);

}  // namespace qo::py::enum_internal
