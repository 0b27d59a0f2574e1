// quarlo.mcp: the older MCP client stack. Importing it imports protocol, provider and stdio.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Loads the three submodules and republishes their public names on the package, so callers can
// import them from quarlo.mcp directly.
void BindMcp(py::module_& m) {
  m.doc() = "The older MCP client (protocol \"2024-11-05\"): MCPClient over a StdioTransport, and its tool provider.";
  qo::py::ImportModule("quarlo.mcp.protocol");
  qo::py::ImportModule("quarlo.mcp.provider");
  qo::py::ImportModule("quarlo.mcp.stdio");
  qo::py::ImportNames(m, "quarlo.mcp.protocol", {"DEFAULT_PROTOCOL_VERSION", "MCPClient", "MCPError", "MCPTransport"});
  qo::py::ImportNames(m, "quarlo.mcp.provider", {"MCPToolProvider"});
  qo::py::ImportNames(m, "quarlo.mcp.stdio", {"StdioTransport"});
  // Repeats the six names imported above; a name added to or dropped from those imports needs the
  // same change here.
  qo::py::SetExports(m, {"DEFAULT_PROTOCOL_VERSION", "MCPClient", "MCPError", "MCPToolProvider", "MCPTransport",
                         "StdioTransport"});
}

}  // namespace qo::modules
