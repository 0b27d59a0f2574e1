// The reflection runtime's own classes, for the facade that builds them: each module binds its
// class and keeps it here; asking for a class that is not bound yet imports its module.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::parts {
namespace py = pybind11;

py::handle SinglePassStrategyClass();
py::handle PipelineClass();
py::handle ObservabilityClass();
py::handle HistoryManagerClass();
py::handle PolicyManagerClass();

// A new list of the nine ReflectionType members in declaration order.
py::list AllReflectionTypes();

}  // namespace qo::mod::runtime::reflection::parts
