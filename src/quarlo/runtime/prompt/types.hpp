// The prompt value records of quarlo.runtime.prompt.types, shared by the composer, the bundle
// builder and the prompt runtime. Every field is a Python object: declared types are not enforced.
//
// Concurrency: GIL needed to touch any field.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prompt::types {
namespace py = pybind11;

struct PromptSegment {
  py::object component_name, content, role, priority, token_estimate, metadata;
};
struct TokenEstimation {
  py::object total_tokens, system_tokens, developer_tokens, memory_tokens, knowledge_tokens, tool_tokens,
      conversation_tokens, user_tokens, output_instruction_tokens;
};
struct SourceEntry {
  py::object component, token_estimate, content_hash, content_preview, position;
};
struct ContextSummary {
  py::object memory_items_count, knowledge_chunks_count, tools_available, conversation_messages, safety_rules_count,
      output_format, memory_tokens_used, knowledge_tokens_used, tool_tokens_used, conversation_tokens_used;
};
struct OptimizationImpact {
  py::object tokens_before, tokens_after, tokens_saved, quality_impact, components_trimmed, components_preserved;
};
struct RawPrompt {
  py::object content, messages, segment_count, token_estimate;
};
struct PromptBundle {
  py::object final_prompt, messages, component_count, components_used, token_estimation, composition_time_ms,
      transformers_applied, optimizations_applied, validation_passed, validation_warnings, source_mapping,
      context_summary, optimization_impact, extensions;
};

}  // namespace qo::mod::runtime::prompt::types
