// Memory errors (module quarlo.errors.memory). MemoryOperationError and MemoryStorageError are
// constructed as QuarloError is; the six others build message, code and details from named values.
// Numbers are passed as Python objects so that they show in the form the caller gave.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle MemoryNotFoundErrorClass();
py::handle MemoryConflictErrorClass();
py::handle MemoryPermissionErrorClass();
py::handle MemoryQuotaErrorClass();
py::handle MemoryEmbeddingDimensionErrorClass();

py::object MakeMemoryNotFound(py::handle memory_id);
py::object MakeMemoryConflict(py::handle memory_id, py::handle reason);  // reason: "" by default
// `required` is a list of permission strings, kept as the caller's list.
py::object MakeMemoryPermission(py::handle memory_id, py::handle required);
py::object MakeMemoryQuota(py::handle scope, py::handle limit, py::handle current);
py::object MakeMemoryEmbeddingDimension(py::handle query_dimensions, py::handle stored_dimensions,
                                        py::handle skipped);

}  // namespace qo::mod::errors
