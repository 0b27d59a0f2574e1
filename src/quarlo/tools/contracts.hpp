// Fast constructors of the tool model's result records, for the hot paths of the tool runtime and
// its validators: they build the bound record from C++ without the keyword parsing of a Python call.
//
// Concurrency: needs the GIL; quarlo.tools.contracts must have been imported.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::tools {
namespace py = pybind11;

struct ToolDescriptor {
  py::object name, version, category, provider, description, input_schema, capabilities, author,
      created_at, updated_at, enabled, deprecated, avg_latency_ms, is_deterministic, supports_streaming,
      supports_cancellation, cost_per_invocation, cost_per_token, required;
  // Empty in most descriptors (a provider's listing makes thousands): made on first read, so that an
  // unread one is no container for the collector to walk.
  qo::py::LazyDict output_schema;
  qo::py::LazyList required_permissions, tags, secrets;
};

struct ValidationResult {
  py::object valid, error, error_code;
  qo::py::LazyDict coerced_values;  // made on first read: most validations coerce nothing
};

// The record behind `obj` when it is exactly a ToolDescriptor, else null. Borrowed from `obj`.
const ToolDescriptor* AsToolDescriptor(py::handle obj);

// ToolDescriptor(name, version, category, provider, description, input_schema=input_schema), every
// other field at its default: made directly (no call's keyword dict, one per descriptor of a
// listing), or by calling the class when a constructor was put in its place.
py::object NewToolDescriptor(py::object name, py::object version, py::object category, py::object provider,
                             py::object description, py::object input_schema);

// ValidationResult(valid, error, error_code) with a fresh empty coerced_values.
py::object MakeValidationResult(bool valid, py::object error = py::none(), py::object error_code = py::none());

}  // namespace qo::mod::tools
