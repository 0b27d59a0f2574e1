// The shared value records of quarlo.core.types: Message, ToolCall, ToolResult, Request, Response
// and Result. The records hold whatever they were given, converting and checking nothing, so every
// field holds a Python object; the Python classes are bound in types.cpp.
//
// Concurrency: the py::object members need the GIL to be read, copied or dropped.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::core {
namespace py = pybind11;

// One turn of a conversation with an LLM. Tool-call data travels in `metadata` ("tool_calls",
// "tool_call_id", "tool_name"). Conversations hold many messages, most without metadata: the dict
// is made on first read (a C++ reader says metadata.Get(), or Peek() to leave it unmade).
struct Message {
  py::object role;
  py::object content;
  qo::py::LazyDict metadata;
};

// One request to run a tool.
struct ToolCall {
  py::object id;
  py::object name;
  py::object arguments;
};

// The outcome of one tool call.
struct ToolResult {
  py::object call_id;
  py::object content;
  py::object error;
};

// The engine's request envelope; the metadata dict is made on first read, as a message's.
struct Request {
  py::object id;
  py::object data;
  qo::py::LazyDict metadata;
};

// The answer to a Request: the same fields, a type of its own.
struct Response {
  py::object id;
  py::object data;
  qo::py::LazyDict metadata;
};

// A success with a value, or a failure with an error text.
struct Result {
  py::object success;
  py::object value;
  py::object error;
};

}  // namespace qo::mod::core
