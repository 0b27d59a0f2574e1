// quarlo.errors.tool: tool errors.
#include "quarlo/errors/tool.hpp"
#include "bridge/names.hpp"

namespace qo::mod::errors {

// Defines the tool exception family on the Python module and gives C++ code handles to two of its
// classes. ToolError comes first because each later class derives from it and takes its
// `retryable` default by ordinary attribute lookup. Every subclass's initialiser formats a message
// from its arguments, picks a fixed code and stores the original objects as details, all through
// InitRoot. Code that catches these errors can therefore branch on the code or the details without
// parsing text.
QO_ERROR_CLASS_ACCESSOR(ToolErrorClass, kToolError)
QO_ERROR_CLASS_ACCESSOR(ToolExecutionErrorClass, kToolExecutionError)

}  // namespace qo::mod::errors

namespace qo::modules {

void BindErrorsTool(py::module_& m) {
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::Details;
  using qo::mod::errors::InitRoot;
  using qo::py::Str;
  m.doc() = "Tool errors.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  py::object base = qo::mod::errors::DefineError(
      m, "ToolError", root,
      "Root of the tool errors. `retryable` (a class default an instance may override) tells the tool\n"
      "runtime whether a failed attempt may be tried again.");
  // Set on the class, not on instances, so one assignment covers every subclass that doesn't set
  // its own value, and assigning on an instance shadows it for that instance alone.
  base.attr("retryable") = true;

  DefineErrorWithInit(
      m, "ToolNotFoundError", base, "No tool is registered under the name.",
      [](py::object self, py::object name) {
        // The details key is `name` here, while the other subclasses store the tool under `tool`.
        InitRoot(self, py::str("Tool '" + Str(name) + "' not found"), py::str("TOOL_NOT_FOUND"), Details("name", name));
      },
      py::arg("name"));
  DefineErrorWithInit(
      m, "ToolProviderMismatchError", base, "The pinned provider does not serve the tool.",
      [](py::object self, py::object tool, py::object provider, py::object available) {
        std::string names;
        bool first = true;
        // `available` is iterated here and then handed on as details, so pass a list or another
        // iterable that can be walked again; a generator would reach the details already used up.
        for (py::handle name : available) {
          if (!first) names += ", ";
          names += Str(name);
          first = false;
        }
        // With no registered provider the message ends "(registered providers: none)"; with "a"
        // and "b" it ends "(registered providers: a, b)". The details keep `available` itself, not
        // this text.
        if (names.empty()) names = "none";
        InitRoot(self,
                 py::str("Tool '" + Str(tool) + "' is not served by provider '" + Str(provider) +
                         "' (registered providers: " + names + ")"),
                 py::str("TOOL_PROVIDER_MISMATCH"), Details("tool", tool, "provider", provider, "available", available));
      },
      py::arg("tool"), py::arg("provider"), py::arg("available"));
  DefineErrorWithInit(
      m, "ToolPermissionDeniedError", base, "The caller lacks a permission the tool requires.",
      [](py::object self, py::object tool, py::object required, py::object actual) {
        // The message names only the tool. The required and actual permissions travel in the
        // details, where a handler can compare them.
        InitRoot(self, py::str("Permission denied for tool '" + Str(tool) + "'"), py::str("TOOL_PERMISSION_DENIED"),
                 Details("tool", tool, "required", required, "actual", actual));
      },
      py::arg("tool"), py::arg("required"), py::arg("actual"));
  DefineErrorWithInit(
      m, "ToolValidationError", base, "The tool's arguments are invalid.",
      [](py::object self, py::object tool, py::object reason) {
        InitRoot(self, py::str("Validation failed for tool '" + Str(tool) + "': " + Str(reason)),
                 py::str("TOOL_VALIDATION_ERROR"), Details("tool", tool, "reason", reason));
      },
      py::arg("tool"), py::arg("reason"));
  DefineErrorWithInit(
      m, "ToolExecutionError", base, "The tool failed while running.",
      [](py::object self, py::object tool, py::object reason) {
        InitRoot(self, py::str("Execution failed for tool '" + Str(tool) + "': " + Str(reason)),
                 py::str("TOOL_EXECUTION_ERROR"), Details("tool", tool, "reason", reason));
      },
      py::arg("tool"), py::arg("reason"));
  // The returned class is kept because its `retryable` default is changed just below.
  py::object timeout = DefineErrorWithInit(
      m, "ToolTimeoutError", base, "The tool ran out of time (`timeout_ms` in milliseconds). Not retryable.",
      [](py::object self, py::object tool, py::object timeout_ms) {
        InitRoot(self, py::str("Tool '" + Str(tool) + "' timed out after " + Str(timeout_ms) + "ms"),
                 py::str("TOOL_TIMEOUT"), Details("tool", tool, "timeout_ms", timeout_ms));
      },
      py::arg("tool"), py::arg("timeout_ms"));
  // Shadows the true inherited from ToolError for this class alone; the sibling classes keep the
  // inherited value.
  timeout.attr("retryable") = false;
  DefineErrorWithInit(
      m, "ToolBudgetExceededError", base, "The call would take the batch's cost past its budget.",
      [](py::object self, py::object tool, py::object budget, py::object cost) {
        // The arguments arrive as budget then cost, but the message puts cost first: budget 10 and
        // cost 12 read "exceeded budget: 12 > 10". Nothing is compared here, so the caller must
        // have established that the cost is over.
        InitRoot(self, py::str("Tool '" + Str(tool) + "' exceeded budget: " + Str(cost) + " > " + Str(budget)),
                 py::str("TOOL_BUDGET_EXCEEDED"), Details("tool", tool, "budget", budget, "cost", cost));
      },
      py::arg("tool"), py::arg("budget"), py::arg("cost"));
  DefineErrorWithInit(
      m, "ToolCancelledError", base, "The tool call was cancelled.",
      [](py::object self, py::object tool) {
        InitRoot(self, py::str("Tool '" + Str(tool) + "' execution cancelled"), py::str("TOOL_CANCELLED"),
                 Details("tool", tool));
      },
      py::arg("tool"));
  DefineErrorWithInit(
      m, "ToolCircuitBreakerOpenError", base, "The tool's circuit breaker is open after repeated failures.",
      [](py::object self, py::object tool, py::object failures) {
        InitRoot(self, py::str("Circuit breaker open for tool '" + Str(tool) + "' after " + Str(failures) + " failures"),
                 py::str("TOOL_CIRCUIT_BREAKER_OPEN"), Details("tool", tool, "failures", failures));
      },
      py::arg("tool"), py::arg("failures"));
  // QuarloError is an attribute of the module but not listed here, so a star import doesn't bring
  // it in.
  m.attr("__all__") = py::list(py::make_tuple(
      "ToolError", "ToolNotFoundError", "ToolProviderMismatchError", "ToolPermissionDeniedError", "ToolValidationError",
      "ToolExecutionError", "ToolTimeoutError", "ToolBudgetExceededError", "ToolCancelledError",
      "ToolCircuitBreakerOpenError"));
}

}  // namespace qo::modules
