// Tool errors (module quarlo.errors.tool). ToolError is constructed as QuarloError is and carries
// the class attribute `retryable` (true; false on ToolTimeoutError), which an instance may override.
// The nine subclasses build message, code and details from named values. Numbers are passed as
// Python objects so that they show in the form the caller gave (30000, 2500.0).
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle ToolErrorClass();
py::handle ToolNotFoundErrorClass();
py::handle ToolProviderMismatchErrorClass();
py::handle ToolPermissionDeniedErrorClass();
py::handle ToolValidationErrorClass();
py::handle ToolExecutionErrorClass();
py::handle ToolTimeoutErrorClass();
py::handle ToolBudgetExceededErrorClass();
py::handle ToolCancelledErrorClass();
py::handle ToolCircuitBreakerOpenErrorClass();

py::object MakeToolNotFound(py::handle name);
[[noreturn]] void RaiseToolNotFound(py::handle name);
[[noreturn]] void RaiseToolNotFound(const std::string& name);
// `available`: the names of every registered provider, as a list.
py::object MakeToolProviderMismatch(py::handle tool, py::handle provider, py::handle available);
py::object MakeToolPermissionDenied(py::handle tool, py::handle required, py::handle actual);
py::object MakeToolValidation(py::handle tool, py::handle reason);
py::object MakeToolExecution(py::handle tool, py::handle reason);
[[noreturn]] void RaiseToolExecution(const std::string& tool, const std::string& reason);
py::object MakeToolTimeout(py::handle tool, py::handle timeout_ms);
py::object MakeToolBudgetExceeded(py::handle tool, py::handle budget, py::handle cost);
py::object MakeToolCancelled(py::handle tool);
py::object MakeToolCircuitBreakerOpen(py::handle tool, py::handle failures);

// The `retryable` flag of an error instance; an error without one counts as retryable.
bool IsRetryable(py::handle error);

}  // namespace qo::mod::errors
