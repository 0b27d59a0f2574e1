// quarlo.tools.mcp: the MCP bridge. Importing it imports its five modules and offers their public names.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Loads all five submodules before taking a name from any of them, then gathers the seven public
// names.
void BindToolsMcp(py::module_& m) {
  m.doc() = "The MCP bridge: MCPSession over a stdio or HTTP transport, MCPTool and MCPToolProvider.";
  qo::py::ImportModule("quarlo.tools.mcp.errors");
  qo::py::ImportModule("quarlo.tools.mcp.session");
  qo::py::ImportModule("quarlo.tools.mcp.transport");
  qo::py::ImportModule("quarlo.tools.mcp.tool");
  qo::py::ImportModule("quarlo.tools.mcp.provider");
  // The same list passes through each ReExport call and is published as `__all__` at the end, so a
  // name added to one of the calls needs no second entry here.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.tools.mcp.errors", {"MCPError", "MCPToolError"});
  qo::py::ReExport(m, all, "quarlo.tools.mcp.session", {"MCPSession"});
  qo::py::ReExport(m, all, "quarlo.tools.mcp.provider", {"MCPToolProvider"});
  qo::py::ReExport(m, all, "quarlo.tools.mcp.tool", {"MCPTool"});
  qo::py::ReExport(m, all, "quarlo.tools.mcp.transport", {"StdioTransport", "HTTPTransport"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
