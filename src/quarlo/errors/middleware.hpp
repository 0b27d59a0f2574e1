// The middleware error (module quarlo.errors.middleware), constructed as QuarloError is.
//
// Concurrency: needs the GIL.
#pragma once

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle MiddlewareErrorClass();

}  // namespace qo::mod::errors
