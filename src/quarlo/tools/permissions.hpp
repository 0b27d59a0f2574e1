// Permission matching of the tool model, shared by the permission module and the registry provider.
//
// Concurrency: needs the GIL (works on Python lists and strings).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::tools {
namespace py = pybind11;

// normalize_permissions: none -> [], a string -> [it], else str() of each item of one iteration.
py::list NormalizePermissions(py::handle value);

// has_permission: whether `granted` (a list) covers the permission string `required`.
bool HasPermission(py::handle required, py::handle granted);

// missing_permissions: the entries of `required` not covered by `granted`, in order.
py::list MissingPermissions(py::handle required, py::handle granted);

}  // namespace qo::mod::tools
