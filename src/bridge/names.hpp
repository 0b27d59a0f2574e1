// The one import table (names.inc): typed handles to the package's own names and the standard
// library's, in place of module and attribute strings scattered over the modules.
//
//   py::object error = qo::py::Imported(qo::py::ImportName::kToolExecutionError)(name, reason);
//
// A module reaches another module's Python object this way when it must call or read that object as
// Python code would (a class it instantiates, an exception it raises, a name users may extend). An
// exact built-in of another package is called in C++ through the header that package exports.
//
// Concurrency: needs the GIL. Each object is imported on first use and kept (leaked) for the process.
#pragma once

#include <pybind11/pybind11.h>

#include "bridge/once.hpp"

namespace qo::py {
namespace py = pybind11;

enum class ImportName : int {
#define QO_NAME(id, module, attr) id,
#include "bridge/names.inc"
#undef QO_NAME
};

// The object a row of the table names, imported on first use.
py::handle Imported(ImportName name);

// The table's rows as (module, attribute), in id order (for the test that resolves every row).
py::list ImportTableRows();

// `module`.`attr` (attr may be dotted) for a package that may not be installed (an optional
// third-party runtime): null when importing `module` raises ImportError; other errors propagate.
// Looked up on every call, never kept, so a package installed later (or a stand-in a test puts
// into sys.modules) is seen.
py::object ImportOptional(const char* module, const char* attr);

// sys.stdout as it is now: applications and test runners rebind it, so it is never kept.
py::object SysStdout();

}  // namespace qo::py
