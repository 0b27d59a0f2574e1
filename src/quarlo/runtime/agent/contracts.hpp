// The agent records of quarlo.runtime.agent.contracts as C++ structs, shared by the agent modules.
// Every field is a Python object stored unchanged (the records check and convert nothing); the
// Python classes are bound in contracts.cpp.
//
// Concurrency: the py::object members need the GIL to be read, copied or dropped.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::agent::contracts {
namespace py = pybind11;

enum class AgentStatus { kCompleted, kError, kTimeout, kMaxIterations, kCancelled, kUngrounded };
enum class AgentType { kChat, kReact, kTool, kMultiModal, kCustom };

struct AgentRequest {
  py::object name, input, conversation_id, user_id, session_id, max_iterations, timeout, stream, metadata;
};

struct AgentUsage {
  py::object total_input_tokens, total_output_tokens, total_tokens, chat_tokens, embedding_tokens,
      tool_calls_count, tool_calls_duration_ms, total_duration_ms, llm_duration_ms;
};

struct ToolCallRecord {
  py::object name, arguments, result, success, latency_ms;
};

struct AgentResult {
  py::object output, name, type, iterations, calls, usage, cost, status, metadata;
};

struct AgentChunk {
  py::object delta, tool_call_delta, name, iteration, finish_reason, usage, cost;
};

struct AgentDescriptor {
  py::object name, type, description, capabilities, config, enabled;
};

struct AgentContext {
  py::object conversation_id, user_id, session_id, request_id, max_iterations, timeout, metadata;
};

// A new all-zero AgentUsage as a Python object.
py::object NewUsage();

// The status member for `s`.
py::object Status(AgentStatus s);

// A new AgentResult (every field given).
py::object MakeResult(py::object output, py::object name, py::object type, py::object iterations, py::object calls,
                      py::object usage, py::object cost, py::object status, py::object metadata);

// A new AgentChunk.
py::object MakeChunk(py::object delta, py::object tool_call_delta, py::object name, py::object iteration,
                     py::object finish_reason, py::object usage, py::object cost);

// A new ToolCallRecord.
py::object MakeRecord(py::object name, py::object arguments, py::object result, py::object success,
                      py::object latency_ms);

// A new AgentContext.
py::object MakeContext(py::object conversation_id, py::object user_id, py::object session_id,
                       py::object max_iterations, py::object timeout);

// The C++ record behind `obj` when it is an instance of the bound class, else null (no error set).
AgentUsage* UsagePtr(py::handle obj);

}  // namespace qo::mod::runtime::agent::contracts

QO_PY_ENUM(qo::mod::runtime::agent::contracts::AgentStatus);
QO_PY_ENUM(qo::mod::runtime::agent::contracts::AgentType);
