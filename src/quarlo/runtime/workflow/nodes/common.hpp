// The node helpers of quarlo.runtime.workflow.nodes.common for the other workflow modules: reference
// resolution against a run's context, the failed node output, and the flat name scope of a run.
//
// Concurrency: event loop thread, GIL held. The helpers keep no state and only read the context.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::workflow::nodes::common {
namespace py = pybind11;

// `value` with its "$input.", "$var.", "$state.", "$channels." and "$nodes." references replaced by
// the context's values (dicts and lists rebuilt, recursively; anything else as it is). A reference
// that finds nothing raises KeyError carrying the missing key.
py::object Resolve(py::handle value, py::handle context);

// A NodeOutput for `node` with success False and `message` as its error.
py::object Fail(py::handle node, py::handle message);
py::object Fail(py::handle node, const std::string& message);

// A new dict: the context's input, then its variables laid over it.
py::dict Scope(py::handle context);

// `key in mapping`, by the mapping's own rules.
bool Has(py::handle mapping, const char* key);

// mapping.get(key, fallback).
py::object GetOr(py::handle mapping, const char* key, py::handle fallback);

}  // namespace qo::mod::runtime::workflow::nodes::common
