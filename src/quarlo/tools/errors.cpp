// quarlo.tools.errors: the tool error classes of quarlo.errors.tool, offered under the tool package.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindToolsErrors(py::module_& m) {
  m.doc() = "The tool error family (the classes of quarlo.errors.tool).";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.errors.tool",
                   {"ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError", "ToolError",
                    "ToolExecutionError", "ToolNotFoundError", "ToolPermissionDeniedError", "ToolProviderMismatchError",
                    "ToolTimeoutError", "ToolValidationError"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
