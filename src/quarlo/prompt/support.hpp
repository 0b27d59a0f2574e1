// Class-building helpers of the prompt package: plain Python functions with a real signature that
// call a C++ implementation, plain classes, and record signatures.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include <initializer_list>

#include "bridge/bridge.hpp"

namespace qo::mod::prompt::support {
namespace py = pybind11;

// A Python function `name(params)` stored as scope.<name> whose body returns impl(...) with every
// parameter passed by position in declaration order, so inspect.signature and argument errors are
// Python's own.
void DefFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc);

// The same wrapped in classmethod (the implementation receives the class first).
void DefClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc);

// A plain class `name` in module `m` made by `type` with the given bases and namespace.
py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc);

// Gives a record class made by qo::py::Record an inspect signature: its fields in order, the first
// `required` without default, the others with their plain default or <factory>.
void SetRecordSignature(py::handle cls, int required);

}  // namespace qo::mod::prompt::support
