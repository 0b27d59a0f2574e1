// What quarlo.observability.context offers other modules in C++.
//
// Concurrency: the caller's thread with the GIL held. REQUIRES: the context module is imported (its
// bind function makes the guard and record classes).
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::observability::context {
namespace py = pybind11;

// observability_context(trace_id, request_id, conversation_id, session_id): a new single-use guard
// whose __enter__ sets the current ObservabilityContext and whose __exit__ restores the previous
// one. TypeError for an id that is neither text nor None.
py::object NewContextGuard(py::object trace_id, py::object request_id, py::object conversation_id,
                           py::object session_id);

}  // namespace qo::mod::observability::context
