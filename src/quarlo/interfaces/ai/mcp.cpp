// quarlo.interfaces.ai.mcp: `MCPServer`, a Model Context Protocol server seen as a source of tools.
#include "quarlo/interfaces/ai/mcp.hpp"

#include "bridge/names.hpp"
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::mod::interfaces::ai::mcp {
namespace {
}  // namespace

// The handle owns no reference, so a caller that keeps the class beyond the life of the module's
// own reference must take one itself.
py::handle MCPServerClass() {
  return qo::py::Imported(qo::py::ImportName::kMCPServer);
}

}  // namespace qo::mod::interfaces::ai::mcp

namespace qo::modules {

void BindInterfacesAiMcp(py::module_& m) {
  m.doc() = "`MCPServer`: the interface of an MCP server as a source of tools.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  // Both operations are abstract, so a Python subclass can be instantiated only once it defines
  // list_tools and call_tool. Both are declared async, so callers await them.
  py::object server = qo::mod::interfaces::DefineInterface(
      m, "MCPServer",
      "An MCP server as a source of tools: lists its tools (dicts with \"name\", and \"description\" and "
      "\"inputSchema\" when it has them) and calls one by name.",
      {{"list_tools", "self", true, "The server's tools, one dict each."},
       {"call_tool", "self, name: str, arguments: dict[str, Any]", true, "The server's result of calling `name`."}});
}

}  // namespace qo::modules
