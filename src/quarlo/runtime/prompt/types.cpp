// quarlo.runtime.prompt.types: the records that carry a prompt from one component's segment to the
// bundle a prompt run returns.
#include "quarlo/runtime/prompt/types.hpp"

namespace qo::modules {

void BindRuntimePromptTypes(py::module_& m) {
  namespace t = qo::mod::runtime::prompt::types;
  using qo::py::kNewDict;
  using qo::py::kNone;
  using qo::py::Record;
  m.doc() = "The prompt value records: segments, raw prompts, source maps, token figures and bundles.";
  py::object zero = py::int_(0);

  Record<t::PromptSegment>(m, "PromptSegment", "The text one prompt component renders for one prompt.")
      .field("component_name", &t::PromptSegment::component_name)
      .field("content", &t::PromptSegment::content)
      .field("role", &t::PromptSegment::role, kNone)
      .field("priority", &t::PromptSegment::priority, py::int_(100))
      .field("token_estimate", &t::PromptSegment::token_estimate, zero)
      .field("metadata", &t::PromptSegment::metadata, kNewDict);
  Record<t::TokenEstimation>(m, "TokenEstimation", "The token figures of one prompt.")
      .field("total_tokens", &t::TokenEstimation::total_tokens)
      .field("system_tokens", &t::TokenEstimation::system_tokens, zero)
      .field("developer_tokens", &t::TokenEstimation::developer_tokens, zero)
      .field("memory_tokens", &t::TokenEstimation::memory_tokens, zero)
      .field("knowledge_tokens", &t::TokenEstimation::knowledge_tokens, zero)
      .field("tool_tokens", &t::TokenEstimation::tool_tokens, zero)
      .field("conversation_tokens", &t::TokenEstimation::conversation_tokens, zero)
      .field("user_tokens", &t::TokenEstimation::user_tokens, zero)
      .field("output_instruction_tokens", &t::TokenEstimation::output_instruction_tokens, zero);

  Record<t::SourceEntry>(m, "SourceEntry", "Which component contributed a segment, with its estimate and content hash.")
      .field("component", &t::SourceEntry::component)
      .field("token_estimate", &t::SourceEntry::token_estimate)
      .field("content_hash", &t::SourceEntry::content_hash)
      .field("content_preview", &t::SourceEntry::content_preview, kNone)
      .field("position", &t::SourceEntry::position, kNone);

  Record<t::ContextSummary>(m, "ContextSummary", "What the prompt context of one prompt held.")
      .field("memory_items_count", &t::ContextSummary::memory_items_count)
      .field("knowledge_chunks_count", &t::ContextSummary::knowledge_chunks_count)
      .field("tools_available", &t::ContextSummary::tools_available)
      .field("conversation_messages", &t::ContextSummary::conversation_messages)
      .field("safety_rules_count", &t::ContextSummary::safety_rules_count)
      .field("output_format", &t::ContextSummary::output_format, kNone)
      .field("memory_tokens_used", &t::ContextSummary::memory_tokens_used, zero)
      .field("knowledge_tokens_used", &t::ContextSummary::knowledge_tokens_used, zero)
      .field("tool_tokens_used", &t::ContextSummary::tool_tokens_used, zero)
      .field("conversation_tokens_used", &t::ContextSummary::conversation_tokens_used, zero);

  Record<t::OptimizationImpact>(m, "OptimizationImpact", "The effect of optimizing one prompt.")
      .field("tokens_before", &t::OptimizationImpact::tokens_before)
      .field("tokens_after", &t::OptimizationImpact::tokens_after)
      .field("tokens_saved", &t::OptimizationImpact::tokens_saved)
      .field("quality_impact", &t::OptimizationImpact::quality_impact)
      .field("components_trimmed", &t::OptimizationImpact::components_trimmed)
      .field("components_preserved", &t::OptimizationImpact::components_preserved);

  Record<t::RawPrompt>(m, "RawPrompt", "The composed prompt before validation, transformation and optimization.")
      .field("content", &t::RawPrompt::content)
      .field("messages", &t::RawPrompt::messages)
      .field("segment_count", &t::RawPrompt::segment_count)
      .field("token_estimate", &t::RawPrompt::token_estimate);

  py::object entry = m.attr("SourceEntry");
  py::handle dict_type = reinterpret_cast<PyObject*>(&PyDict_Type);
  m.attr("SourceMap") = dict_type.attr("__class_getitem__")(py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)), entry));

  Record<t::PromptBundle>(m, "PromptBundle", "The result of one prompt run: the final prompt and how it was made.")
      .field("final_prompt", &t::PromptBundle::final_prompt)
      .field("messages", &t::PromptBundle::messages)
      .field("component_count", &t::PromptBundle::component_count)
      .field("components_used", &t::PromptBundle::components_used)
      .field("token_estimation", &t::PromptBundle::token_estimation)
      .field("composition_time_ms", &t::PromptBundle::composition_time_ms)
      .field("transformers_applied", &t::PromptBundle::transformers_applied)
      .field("optimizations_applied", &t::PromptBundle::optimizations_applied)
      .field("validation_passed", &t::PromptBundle::validation_passed)
      .field("validation_warnings", &t::PromptBundle::validation_warnings)
      .field("source_mapping", &t::PromptBundle::source_mapping)
      .field("context_summary", &t::PromptBundle::context_summary)
      .field("optimization_impact", &t::PromptBundle::optimization_impact, kNone)
      .field("extensions", &t::PromptBundle::extensions, kNewDict);

  m.attr("__all__") = py::list(py::make_tuple("PromptSegment", "TokenEstimation", "SourceEntry", "ContextSummary",
                                              "OptimizationImpact", "RawPrompt", "SourceMap", "PromptBundle"));
}

}  // namespace qo::modules
