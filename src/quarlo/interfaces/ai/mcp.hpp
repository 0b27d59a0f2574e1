// The MCP server interface of quarlo.interfaces.ai.mcp, for C++ classes that implement it.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::interfaces::ai::mcp {
namespace py = pybind11;

// quarlo.interfaces.ai.mcp.MCPServer (imports the module on first use).
py::handle MCPServerClass();

}  // namespace qo::mod::interfaces::ai::mcp
