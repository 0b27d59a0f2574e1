// The memory options of the service container (module quarlo.core.container): the keys the memory
// pipeline reads itself, the backend's share of config.memory.options, the class paths a
// configuration may name, and the report of option keys nothing reads.
//
// Concurrency: event loop thread, GIL held. The only state that changes after load is the set of
// keys already reported (Warned).
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;

// The consolidation keys among the pipeline's option keys.
inline constexpr const char* kConsolidationKeys[] = {
    "promotion_min_confidence", "promotion_scope", "promote_sessionless", "promote_aging_after_seconds",
    "extra_promotable_types",
};

// The pipeline's option names (a frozenset kept for the process): MEMORY_PIPELINE_OPTIONS.
py::handle PipelineOptions();

// The option names already warned about (a set kept for the process): _WARNED_UNREAD_OPTIONS.
py::handle Warned();

// (accepted, takes) of the initializer of `cls`: its parameter names, and whether it has a **kwargs
// collector.
py::object ConstructorKwargsTuple(py::object cls);

// The module part of a class path that may not be resolved (its module neither loaded nor
// quarlo's own), or an empty string.
std::string UnloadedModuleOf(py::handle spec, py::handle registry);

// The MemoryOperationError (MEMORY_BACKEND_UNKNOWN) of a class path into a module not loaded.
[[noreturn]] void RefuseUnloadedModule(py::handle spec, const std::string& module);

// The backend class `spec` names, or None when it cannot be resolved.
py::object TryResolveBackendClass(py::object spec, py::object registry);

// The options for the backend's constructor, or None; refuses keys nothing reads
// (MemoryOperationError, code "MEMORY_BACKEND_INVALID_OPTIONS").
py::object BackendOptions(py::object options, py::object cls);

// Refuses, as a configuration error (ConfigValidationError, code "CONFIG_VALIDATION_ERROR", with
// the keys nothing reads and the keys that are read in its details), the memory options that
// BackendOptions would refuse for a backend of class `cls`, and those it would hand to a constructor
// whose signature names no parameter (which the backend factory would refuse when it builds it).
void RefuseUnreadConfiguredMemoryOptions(py::handle options, py::handle cls);
// The same where no backend is named: the default in-memory backend is built with no option, so
// only the memory pipelines' own options are read.
void RefuseUnreadDefaultBackendOptions(py::handle options);

// Warns once per key and process about option keys nothing reads.
void ReportUnreadOptions(py::object options, py::object backend);

}  // namespace qo::mod::core::container_memory
