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
py::handle ToolExecutionErrorClass();

}  // namespace qo::mod::errors
