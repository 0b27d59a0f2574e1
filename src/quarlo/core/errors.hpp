// Service-resolution errors (module quarlo.core.errors): ServiceNotFoundError, CircularDependencyError,
// DuplicateServiceError and ScopeError, each deriving directly from QuarloError.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::core {
namespace py = pybind11;

py::handle ServiceNotFoundErrorClass();
py::handle CircularDependencyErrorClass();
py::handle DuplicateServiceErrorClass();
py::handle ScopeErrorClass();

// "Service '<service>' not found", code "SERVICE_NOT_FOUND".
[[noreturn]] void RaiseServiceNotFound(const std::string& service);
// `chain`: the names under construction followed by the name met again.
[[noreturn]] void RaiseCircularDependency(py::handle chain);
// "Service '<service>' is already registered", code "DUPLICATE_SERVICE".
[[noreturn]] void RaiseDuplicateService(const std::string& service);
[[noreturn]] void RaiseScopeError(const std::string& message);

}  // namespace qo::mod::core
