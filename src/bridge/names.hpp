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

}  // namespace qo::py
