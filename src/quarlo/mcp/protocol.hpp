// The older MCP client's classes (module quarlo.mcp.protocol) that its transport and tool provider
// build on: MCPError and MCPTransport.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::mcp {
namespace py = pybind11;

py::handle LegacyMCPErrorClass();
py::handle LegacyMCPTransportClass();

// MCPError(code, message, data).
py::object MakeLegacyMCPError(py::object code, py::object message, py::object data = py::none());

}  // namespace qo::mod::mcp
