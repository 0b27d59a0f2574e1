// The older MCP client's classes (module quarlo.mcp.protocol) that its transport and tool provider
// build on: MCPError and MCPTransport.
//
// Concurrency: needs the GIL.
#pragma once

#include <functional>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::mcp {
namespace py = pybind11;

py::handle LegacyMCPErrorClass();
py::handle LegacyMCPTransportClass();

// The older StdioTransport's way of handing an answer to the server at once (see AnswerOutbox in
// quarlo/tools/mcp/transport.hpp): the whole line given to the child's input, not waited for; false
// back when there is no input to take it. Null when `transport` is not of that class, or its `send`
// is not the package's own.
std::function<bool(const py::bytes& line)> LegacyStdioWriteNow(py::handle transport);

// MCPError(code, message, data).
py::object MakeLegacyMCPError(py::object code, py::object message, py::object data = py::none());

}  // namespace qo::mod::mcp
