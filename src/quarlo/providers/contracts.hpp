// quarlo.providers.contracts: the neutral records of a chat call (ProviderResponse, ProviderToolCall,
// ProviderUsage). Every field is a plain Python value stored unchanged.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::providers {
namespace py = pybind11;

struct ProviderToolCall {
  py::object id;
  py::object name;
  py::object arguments;
  py::object extras;
};

struct ProviderUsage {
  py::object input_tokens;
  py::object output_tokens;
  py::object total_tokens;
};

struct ProviderResponse {
  py::object text;
  py::object tool_calls;
  py::object usage;
  py::object finish_reason;
  py::object raw;
};

// New records as Python objects. REQUIRES: quarlo.providers.contracts is imported.
py::object MakeToolCall(py::object id, py::object name, py::object arguments);
py::object MakeUsage(py::object input_tokens, py::object output_tokens, py::object total_tokens);
py::object MakeResponse(py::object text, py::object tool_calls, py::object usage, py::object finish_reason,
                        py::object raw);

}  // namespace qo::mod::providers
