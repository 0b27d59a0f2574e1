// Helpers for the string enumerations of the model contracts (not a Python module).
//
// Concurrency: needs the GIL.
#pragma once

#include <utility>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::model::contracts {
namespace py = pybind11;

// An enum.StrEnum `name` in module `m` with the given (member name, value) pairs, whose lookup of an
// unknown value raises ValueError naming the value and listing the accepted ones.
py::object MakeStrEnum(py::module_& m, const char* name, const std::vector<std::pair<const char*, const char*>>& members,
                       const char* doc);

}  // namespace qo::mod::runtime::model::contracts
