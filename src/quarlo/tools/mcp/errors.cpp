// quarlo.tools.mcp.errors: MCPError and MCPToolError.
#include "quarlo/tools/mcp/errors.hpp"

#include "quarlo/errors/tool.hpp"

namespace qo::mod::tools::mcp {

// Creates the bridge's two exception classes and gives C++ code a way to build and throw the
// first. MakeMCPError calls the Python class itself, so errors raised from C++ pass through the
// same initializer as those made in Python; RaiseMCPError builds on it.
QO_ERROR_CLASS_ACCESSOR(MCPErrorClass, kToolsMCPError)
QO_ERROR_CLASS_ACCESSOR(MCPToolErrorClass, kMCPToolError)

py::object MakeMCPError(const std::string& message, py::dict details, bool retryable) {
  return MCPErrorClass()(py::str(message), py::arg("details") = details, py::arg("retryable") = retryable);
}

void RaiseMCPError(const std::string& message, py::dict details, bool retryable, py::handle cause) {
  py::object error = MakeMCPError(message, std::move(details), retryable);
  // PyException_SetCause steals a reference, while `cause` is only borrowed from the caller: the
  // extra reference taken here is the one given away.
  if (cause) PyException_SetCause(error.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
  qo::py::ThrowException(error);
}

}  // namespace qo::mod::tools::mcp

namespace qo::modules {

void BindToolsMcpErrors(py::module_& m) {
  using qo::mod::errors::InitRoot;
  m.doc() = "The errors of the MCP bridge: MCPError (with a per-error `retryable` flag) and MCPToolError.";
  py::handle tool_error = qo::mod::errors::ToolErrorClass();
  py::handle execution_error = qo::mod::errors::ToolExecutionErrorClass();
  qo::mod::errors::DefineErrorWithInit(
      m, "MCPError", tool_error,
      "A failure of the MCP session, its transports or the MCP tool provider. `retryable` tells the tool\n"
      "runtime whether repeating the operation makes sense (false when a timed-out request may have reached\n"
      "the server).",
      [](py::object self, py::object message, py::object details, py::object retryable) {
        // None and an empty `details` both become a new dictionary, so errors made without details
        // never share one.
        py::object d = (!details.is_none() && qo::py::Truthy(details)) ? details : py::object(py::dict());
        InitRoot(self, message, py::str("MCP_ERROR"), d);
        // Stored as a real bool whatever was passed: `retryable=0` reads back as False.
        self.attr("retryable") = py::bool_(qo::py::Truthy(retryable));
      },
      py::arg("message"), py::kw_only(), py::arg("details") = py::none(), py::arg("retryable") = true);
  // Derives from ToolExecutionError, not MCPError, so `except MCPError` does not catch it.
  py::object tool_error_cls = qo::mod::errors::DefineError(
      m, "MCPToolError", execution_error,
      "An MCP server answered a tool call with a result marked as an error (`tool`, `reason`).");
  (void)tool_error_cls;
  m.attr("__all__") = py::list(py::make_tuple("MCPError", "MCPToolError"));
}

}  // namespace qo::modules
