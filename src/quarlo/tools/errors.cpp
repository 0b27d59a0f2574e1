// quarlo.tools.errors: the tool error classes of quarlo.errors.tool, offered under the tool package.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindToolsErrors(py::module_& m) {
  m.doc() = "The tool error family (the classes of quarlo.errors.tool).";
  static const char* const kNames[] = {
      "ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError", "ToolError",
      "ToolExecutionError",      "ToolNotFoundError",  "ToolPermissionDeniedError",   "ToolProviderMismatchError",
      "ToolTimeoutError",        "ToolValidationError"};
  py::module_ source = py::module_::import("quarlo.errors.tool");
  py::list all;
  for (const char* name : kNames) {
    m.attr(name) = source.attr(name);
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
