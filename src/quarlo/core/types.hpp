// The shared value records of quarlo.core.types: Message, ToolCall, ToolResult, Request, Response
// and Result. Plain structs; the Python classes are bound in types.cpp.
//
// Concurrency: the py::object members need the GIL to be read, copied or dropped.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::core {
namespace py = pybind11;

// One turn of a conversation with an LLM. Tool-call data travels in `metadata` ("tool_calls",
// "tool_call_id", "tool_name").
struct Message {
  std::string role;
  std::string content;
  py::dict metadata;
};

// One request to run a tool.
struct ToolCall {
  std::string id;
  std::string name;
  py::dict arguments;
};

// The outcome of one tool call.
struct ToolResult {
  std::string call_id;
  py::object content;
  std::optional<std::string> error;
};

// The engine's request envelope.
struct Request {
  std::string id;
  py::object data;
  py::dict metadata;
};

// The answer to a Request: the same fields, a type of its own.
struct Response {
  std::string id;
  py::object data;
  py::dict metadata;
};

// A success with a value, or a failure with an error text.
struct Result {
  bool success = false;
  py::object value;
  std::optional<std::string> error;
};

}  // namespace qo::core
