// Direct reads of the tools the `tool` decorator makes, for the agent loops' hot paths: a tool of a
// class the decorator generated, with none of the members a loop reads overridden or patched, is
// read from its C++ state and executed without the Python `async def` wrapper. Anything else (a
// subclass, a patched class or instance, a duck-typed tool) answers null here and keeps the
// attribute path, so what it says its members are always holds.
//
// Concurrency: needs the GIL; quarlo.tools.decorator must have been imported.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::tools {
namespace py = pybind11;

// What such a tool's properties return (borrowed from the tool; a field the collector cleared is
// None). Its required_permissions are the built-in empty list.
struct FunctionToolFields {
  py::handle name, description, input_schema, required;
};

// True, with `out` filled, when `tool` is a decorator-made tool read exactly as its attributes
// would be; false (no error set) otherwise.
bool ReadBuiltinFunctionTool(py::handle tool, FunctionToolFields* out);

// `tool.execute(**kwargs)` for a tool ReadBuiltinFunctionTool accepts: the awaitable the call
// returns, with the same errors. `kwargs` (a dictionary, or a mapping dict() accepts) is only read:
// the caller may hand over one that others hold, such as a model reply's own arguments.
py::object ExecuteBuiltinFunctionTool(py::handle tool, py::handle kwargs);

}  // namespace qo::mod::tools
