// The errors of the MCP bridge (module quarlo.tools.mcp.errors): MCPError, every failure of the
// session, its transports and the MCP tool provider, with a per-error `retryable` flag; and
// MCPToolError, a tool call the server answered with a result marked as an error.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

py::handle MCPErrorClass();
py::handle MCPToolErrorClass();

// MCPError(message, details=details, retryable=retryable).
py::object MakeMCPError(const std::string& message, py::dict details = py::dict(), bool retryable = true);
// The same, thrown; with `cause` (an exception instance) attached as __cause__ when given.
[[noreturn]] void RaiseMCPError(const std::string& message, py::dict details = py::dict(), bool retryable = true,
                                py::handle cause = py::handle());

}  // namespace qo::mod::tools::mcp
