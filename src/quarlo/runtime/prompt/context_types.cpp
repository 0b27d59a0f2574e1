// quarlo.runtime.prompt.context_types: the typed input of prompt building.
#include "quarlo/runtime/prompt/context_types.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindRuntimePromptContextTypes(py::module_& m) {
  namespace c = qo::mod::runtime::prompt::context_types;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  using qo::py::Record;
  m.doc() = "The prompt context: memories, knowledge, tools, conversation, safety and output parts.";

  Record<c::MemoryItem>(m, "MemoryItem", "One memory offered to the prompt.")
      .field("content", &c::MemoryItem::content)
      .field("score", &c::MemoryItem::score)
      .field("source", &c::MemoryItem::source)
      .field("timestamp", &c::MemoryItem::timestamp, kNone)
      .field("metadata", &c::MemoryItem::metadata, kNewDict);
  Record<c::MemoryContext>(m, "MemoryContext", "The memories of one prompt.")
      .field("memories", &c::MemoryContext::memories)
      .field("total_memories", &c::MemoryContext::total_memories)
      .field("retrieval_method", &c::MemoryContext::retrieval_method)
      .field("budget", &c::MemoryContext::budget);
  Record<c::KnowledgeChunk>(m, "KnowledgeChunk", "One retrieved passage.")
      .field("content", &c::KnowledgeChunk::content)
      .field("score", &c::KnowledgeChunk::score)
      .field("source_id", &c::KnowledgeChunk::source_id)
      .field("chunk_index", &c::KnowledgeChunk::chunk_index)
      .field("metadata", &c::KnowledgeChunk::metadata, kNewDict);
  Record<c::KnowledgeSource>(m, "KnowledgeSource", "One document that passages were drawn from.")
      .field("id", &c::KnowledgeSource::id)
      .field("title", &c::KnowledgeSource::title)
      .field("url", &c::KnowledgeSource::url, kNone)
      .field("metadata", &c::KnowledgeSource::metadata, kNewDict);
  Record<c::KnowledgeContext>(m, "KnowledgeContext", "The retrieved knowledge of one prompt.")
      .field("chunks", &c::KnowledgeContext::chunks)
      .field("total_chunks", &c::KnowledgeContext::total_chunks)
      .field("sources", &c::KnowledgeContext::sources)
      .field("query", &c::KnowledgeContext::query)
      .field("budget", &c::KnowledgeContext::budget);
  Record<c::ToolResult>(m, "ToolResult", "The outcome of one tool call, as shown to the model.")
      .field("tool_name", &c::ToolResult::tool_name)
      .field("tool_call_id", &c::ToolResult::tool_call_id)
      .field("result", &c::ToolResult::result)
      .field("success", &c::ToolResult::success)
      .field("error", &c::ToolResult::error, kNone);
  Record<c::ToolContext>(m, "ToolContext", "The tools and tool results of one prompt.")
      .field("definitions", &c::ToolContext::definitions)
      .field("results", &c::ToolContext::results)
      .field("budget", &c::ToolContext::budget);
  Record<c::ConversationMessage>(m, "ConversationMessage", "One earlier message of the conversation.")
      .field("role", &c::ConversationMessage::role)
      .field("content", &c::ConversationMessage::content)
      .field("timestamp", &c::ConversationMessage::timestamp, kNone)
      .field("name", &c::ConversationMessage::name, kNone)
      .field("tool_call_id", &c::ConversationMessage::tool_call_id, kNone);
  Record<c::ConversationContext>(m, "ConversationContext", "The conversation history of one prompt.")
      .field("messages", &c::ConversationContext::messages)
      .field("total_messages", &c::ConversationContext::total_messages)
      .field("budget", &c::ConversationContext::budget)
      .field("conversation_id", &c::ConversationContext::conversation_id)
      .field("turn_count", &c::ConversationContext::turn_count);
  Record<c::SafetyRule>(m, "SafetyRule", "One safety rule.")
      .field("rule_id", &c::SafetyRule::rule_id)
      .field("description", &c::SafetyRule::description)
      .field("action", &c::SafetyRule::action)
      .field("priority", &c::SafetyRule::priority, py::int_(100));
  Record<c::SafetyContext>(m, "SafetyContext", "The safety rules, policies and restrictions of one prompt.")
      .field("rules", &c::SafetyContext::rules)
      .field("policies", &c::SafetyContext::policies)
      .field("restrictions", &c::SafetyContext::restrictions);
  Record<c::OutputContext>(m, "OutputContext", "Instructions about the form of the answer; every field optional.")
      .field("format_instructions", &c::OutputContext::format_instructions, kNone)
      .field("structured_schema", &c::OutputContext::structured_schema, kNone)
      .field("json_schema_instruction", &c::OutputContext::json_schema_instruction, kNone)
      .field("constraints", &c::OutputContext::constraints, kNewList)
      .field("response_format", &c::OutputContext::response_format, kNone);
  Record<c::PromptContext>(m, "PromptContext", "Everything one prompt is built from.")
      .field("runtime", &c::PromptContext::runtime)
      .field("memory", &c::PromptContext::memory, kNone)
      .field("knowledge", &c::PromptContext::knowledge, kNone)
      .field("tools", &c::PromptContext::tools, kNone)
      .field("conversation", &c::PromptContext::conversation, kNone)
      .field("safety", &c::PromptContext::safety, kNone)
      .field("output", &c::PromptContext::output, kNone)
      .field("capability", &c::PromptContext::capability, kNone)
      .field("extensions", &c::PromptContext::extensions, kNewDict);

  py::object tool_definition =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kToolDefinition));
  m.attr("ToolDefinition") = tool_definition;
  m.attr("__all__") = py::list(py::make_tuple("MemoryItem", "MemoryContext", "KnowledgeChunk", "KnowledgeSource",
                                              "KnowledgeContext", "ToolResult", "ToolContext", "ConversationMessage",
                                              "ConversationContext", "SafetyRule", "SafetyContext", "OutputContext",
                                              "PromptContext"));
}

}  // namespace qo::modules
