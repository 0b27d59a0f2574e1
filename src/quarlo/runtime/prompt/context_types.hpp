// The typed prompt context of quarlo.runtime.prompt.context_types: PromptContext and its twelve
// part records. Every field is a Python object: declared types are not enforced.
//
// Concurrency: GIL needed to touch any field.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prompt::context_types {
namespace py = pybind11;

struct MemoryItem {
  py::object content, score, source, timestamp, metadata;
};
struct MemoryContext {
  py::object memories, total_memories, retrieval_method, budget;
};
struct KnowledgeChunk {
  py::object content, score, source_id, chunk_index, metadata;
};
struct KnowledgeSource {
  py::object id, title, url, metadata;
};
struct KnowledgeContext {
  py::object chunks, total_chunks, sources, query, budget;
};
struct ToolResult {
  py::object tool_name, tool_call_id, result, success, error;
};
struct ToolContext {
  py::object definitions, results, budget;
};
struct ConversationMessage {
  py::object role, content, timestamp, name, tool_call_id;
};
struct ConversationContext {
  py::object messages, total_messages, budget, conversation_id, turn_count;
};
struct SafetyRule {
  py::object rule_id, description, action, priority;
};
struct SafetyContext {
  py::object rules, policies, restrictions;
};
struct OutputContext {
  py::object format_instructions, structured_schema, json_schema_instruction, constraints, response_format;
};
struct PromptContext {
  py::object runtime, memory, knowledge, tools, conversation, safety, output, capability, extensions;
};

}  // namespace qo::mod::runtime::prompt::context_types
