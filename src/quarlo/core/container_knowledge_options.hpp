// The knowledge options of the service container's configuration: the check that every key of
// knowledge.options is one that something reads, made by each builder that reads them (the
// knowledge runtime, the graph store and the community store) before it builds anything.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::core::factories {
namespace py = pybind11;

// Refuses, with ConfigValidationError (code "CONFIG_VALIDATION_ERROR"), a knowledge options mapping
// holding keys that nothing reads, naming them and the keys that are read; never shows a value.
void RefuseUnreadKnowledgeOptions(py::handle options);

}  // namespace qo::mod::core::factories
