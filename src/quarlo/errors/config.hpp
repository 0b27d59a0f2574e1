// Configuration errors (module quarlo.errors.config): ConfigError and ConfigValidationError, both
// constructed as QuarloError is (message, code, details).
//
// Concurrency: needs the GIL.
#pragma once

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle ConfigErrorClass();
py::handle ConfigValidationErrorClass();

}  // namespace qo::mod::errors
