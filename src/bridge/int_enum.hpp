// Integer-valued enumerations: real enum.IntEnum classes, whose members are their integers (they
// compare, sort and print as them), for enumerations that have no C++ mirror.
//
// Concurrency: needs the GIL.
#pragma once

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// Creates the IntEnum class `name` (members: Python name and integer) in `scope`, stored as
// scope.<name>, and returns it. Its members count as atomic values for a record of the kit, as
// MakeEnumClass's do (enum.hpp).
py::object MakeIntEnumClass(py::handle scope, const char* name,
                            const std::vector<std::pair<const char*, long long>>& members, const char* doc);

}  // namespace qo::py
