// quarlo.runtime.prompt.context_types: the typed input of prompt building.
#include "quarlo/runtime/prompt/context_types.hpp"
#include "bridge/names.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::modules {

// Gives Python the record classes that prompt building takes as input, mapping each C++ struct of
// Python objects to one class in the module. Each field call ties a Python name to a struct
// member, and some add a default. The four contexts that carry a budget also get a check that runs
// after construction. PromptContext gathers the part contexts into one object, with a member for
// each. The function ends by publishing ToolDefinition and the list of public names.
void BindRuntimePromptContextTypes(py::module_& m) {
  namespace prompt_context_types = qo::mod::runtime::prompt::context_types;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  using qo::py::Record;
  m.doc() = "The prompt context: memories, knowledge, tools, conversation, safety and output parts.";

  // Fields without a default come first and those with one come last, the order Python wants in a
  // parameter list. A new field has to keep that order.
  Record<prompt_context_types::MemoryItem>(m, "MemoryItem", "One memory offered to the prompt.")
      .field("content", &prompt_context_types::MemoryItem::content)
      .field("score", &prompt_context_types::MemoryItem::score)
      .field("source", &prompt_context_types::MemoryItem::source)
      .field("timestamp", &prompt_context_types::MemoryItem::timestamp, kNone)
      .field("metadata", &prompt_context_types::MemoryItem::metadata, kNewDict);
  // total_memories is what the caller says, not a count taken here: two memories with a total of
  // 10 are accepted, which lets the total cover memories that were not included.
  Record<prompt_context_types::MemoryContext>(m, "MemoryContext", "The memories of one prompt.")
      .field("memories", &prompt_context_types::MemoryContext::memories)
      .field("total_memories", &prompt_context_types::MemoryContext::total_memories)
      .field("retrieval_method", &prompt_context_types::MemoryContext::retrieval_method)
      .field("budget", &prompt_context_types::MemoryContext::budget);
  // The class name is repeated here as a string, so a rename has to change it together with the
  // Record above, the label in the check and the entry in __all__.
  qo::mod::time_checks::CheckTimesAfterInit<prompt_context_types::MemoryContext>(m, "MemoryContext", [](const prompt_context_types::MemoryContext& c) {
    // The lambda gets a const reference and drops the result of the check, so it can refuse a
    // record by throwing but cannot replace the budget. With kNoFloor a budget of -5 is not
    // refused for being negative.
    qo::py::CheckCount(c.budget, "MemoryContext budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Nothing here ties source_id to the id of a KnowledgeSource, so code that joins the two must
  // cope with a chunk whose source is not listed.
  Record<prompt_context_types::KnowledgeChunk>(m, "KnowledgeChunk", "One retrieved passage.")
      .field("content", &prompt_context_types::KnowledgeChunk::content)
      .field("score", &prompt_context_types::KnowledgeChunk::score)
      .field("source_id", &prompt_context_types::KnowledgeChunk::source_id)
      .field("chunk_index", &prompt_context_types::KnowledgeChunk::chunk_index)
      .field("metadata", &prompt_context_types::KnowledgeChunk::metadata, kNewDict);
  Record<prompt_context_types::KnowledgeSource>(m, "KnowledgeSource", "One document that passages were drawn from.")
      .field("id", &prompt_context_types::KnowledgeSource::id)
      .field("title", &prompt_context_types::KnowledgeSource::title)
      .field("url", &prompt_context_types::KnowledgeSource::url, kNone)
      .field("metadata", &prompt_context_types::KnowledgeSource::metadata, kNewDict);
  // Neither chunks nor sources has a default, so a search that found nothing passes empty lists.
  // total_chunks is stored as given and is not compared with the length of chunks.
  Record<prompt_context_types::KnowledgeContext>(m, "KnowledgeContext", "The retrieved knowledge of one prompt.")
      .field("chunks", &prompt_context_types::KnowledgeContext::chunks)
      .field("total_chunks", &prompt_context_types::KnowledgeContext::total_chunks)
      .field("sources", &prompt_context_types::KnowledgeContext::sources)
      .field("query", &prompt_context_types::KnowledgeContext::query)
      .field("budget", &prompt_context_types::KnowledgeContext::budget);
  // Same rule as for the memory budget; the label differs so that an error names the right record.
  qo::mod::time_checks::CheckTimesAfterInit<prompt_context_types::KnowledgeContext>(m, "KnowledgeContext", [](const prompt_context_types::KnowledgeContext& c) {
    qo::py::CheckCount(c.budget, "KnowledgeContext budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // success has to be stated while error falls back to None, and the two are not cross-checked:
  // success=False with no error text is a valid record that a renderer must handle.
  Record<prompt_context_types::ToolResult>(m, "ToolResult", "The outcome of one tool call, as shown to the model.")
      .field("tool_name", &prompt_context_types::ToolResult::tool_name)
      .field("tool_call_id", &prompt_context_types::ToolResult::tool_call_id)
      .field("result", &prompt_context_types::ToolResult::result)
      .field("success", &prompt_context_types::ToolResult::success)
      .field("error", &prompt_context_types::ToolResult::error, kNone);
  Record<prompt_context_types::ToolContext>(m, "ToolContext", "The tools and tool results of one prompt.")
      .field("definitions", &prompt_context_types::ToolContext::definitions)
      .field("results", &prompt_context_types::ToolContext::results)
      .field("budget", &prompt_context_types::ToolContext::budget);
  // Looks at the budget alone; definitions and results pass through without a look at their
  // contents.
  qo::mod::time_checks::CheckTimesAfterInit<prompt_context_types::ToolContext>(m, "ToolContext", [](const prompt_context_types::ToolContext& c) {
    qo::py::CheckCount(c.budget, "ToolContext budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Both name and tool_call_id default to None, so an ordinary message needs just role and
  // content.
  Record<prompt_context_types::ConversationMessage>(m, "ConversationMessage", "One earlier message of the conversation.")
      .field("role", &prompt_context_types::ConversationMessage::role)
      .field("content", &prompt_context_types::ConversationMessage::content)
      .field("timestamp", &prompt_context_types::ConversationMessage::timestamp, kNone)
      .field("name", &prompt_context_types::ConversationMessage::name, kNone)
      .field("tool_call_id", &prompt_context_types::ConversationMessage::tool_call_id, kNone);
  // total_messages and turn_count are separate caller-supplied numbers; neither is worked out from
  // messages.
  Record<prompt_context_types::ConversationContext>(m, "ConversationContext", "The conversation history of one prompt.")
      .field("messages", &prompt_context_types::ConversationContext::messages)
      .field("total_messages", &prompt_context_types::ConversationContext::total_messages)
      .field("budget", &prompt_context_types::ConversationContext::budget)
      .field("conversation_id", &prompt_context_types::ConversationContext::conversation_id)
      .field("turn_count", &prompt_context_types::ConversationContext::turn_count);
  qo::mod::time_checks::CheckTimesAfterInit<prompt_context_types::ConversationContext>(m, "ConversationContext", [](const prompt_context_types::ConversationContext& c) {
    qo::py::CheckCount(c.budget, "ConversationContext budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // A rule built from three arguments gets priority 100. One int object can serve as the default
  // because ints are immutable; dict and list defaults use the kNewDict and kNewList markers
  // instead, since a shared mutable default would carry changes from one record to the next.
  Record<prompt_context_types::SafetyRule>(m, "SafetyRule", "One safety rule.")
      .field("rule_id", &prompt_context_types::SafetyRule::rule_id)
      .field("description", &prompt_context_types::SafetyRule::description)
      .field("action", &prompt_context_types::SafetyRule::action)
      .field("priority", &prompt_context_types::SafetyRule::priority, py::int_(100));
  Record<prompt_context_types::SafetyContext>(m, "SafetyContext", "The safety rules, policies and restrictions of one prompt.")
      .field("rules", &prompt_context_types::SafetyContext::rules)
      .field("policies", &prompt_context_types::SafetyContext::policies)
      .field("restrictions", &prompt_context_types::SafetyContext::restrictions);
  // constraints defaults to a list and the other four fields to None, so a reader can loop over
  // the default without a None test. An explicit None is still possible, as field types are not
  // enforced.
  Record<prompt_context_types::OutputContext>(m, "OutputContext", "Instructions about the form of the answer; every field optional.")
      .field("format_instructions", &prompt_context_types::OutputContext::format_instructions, kNone)
      .field("structured_schema", &prompt_context_types::OutputContext::structured_schema, kNone)
      .field("json_schema_instruction", &prompt_context_types::OutputContext::json_schema_instruction, kNone)
      .field("constraints", &prompt_context_types::OutputContext::constraints, kNewList)
      .field("response_format", &prompt_context_types::OutputContext::response_format, kNone);
  // runtime is the sole field without a default. The part contexts may be None, so a consumer has
  // to test each one before it reads a member such as memory.budget.
  Record<prompt_context_types::PromptContext>(m, "PromptContext", "Everything one prompt is built from.")
      .field("runtime", &prompt_context_types::PromptContext::runtime)
      .field("memory", &prompt_context_types::PromptContext::memory, kNone)
      .field("knowledge", &prompt_context_types::PromptContext::knowledge, kNone)
      .field("tools", &prompt_context_types::PromptContext::tools, kNone)
      .field("conversation", &prompt_context_types::PromptContext::conversation, kNone)
      .field("safety", &prompt_context_types::PromptContext::safety, kNone)
      .field("output", &prompt_context_types::PromptContext::output, kNone)
      .field("capability", &prompt_context_types::PromptContext::capability, kNone)
      .field("extensions", &prompt_context_types::PromptContext::extensions, kNewDict);

  // Takes a new reference to the imported class. Stealing here would give up a reference this
  // function does not own.
  py::object tool_definition =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kToolDefinition));
  // Publishes the same class object under this module too. It is left out of __all__, so a star
  // import does not bring it in, while a direct import by name works.
  m.attr("ToolDefinition") = tool_definition;
  m.attr("__all__") = py::list(py::make_tuple("MemoryItem", "MemoryContext", "KnowledgeChunk", "KnowledgeSource",
                                              "KnowledgeContext", "ToolResult", "ToolContext", "ConversationMessage",
                                              "ConversationContext", "SafetyRule", "SafetyContext", "OutputContext",
                                              "PromptContext"));
}

}  // namespace qo::modules
