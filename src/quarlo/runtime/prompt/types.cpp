// quarlo.runtime.prompt.types: the records that carry a prompt from one component's segment to the
// bundle a prompt run returns.
#include "quarlo/runtime/prompt/types.hpp"

namespace qo::modules {

// Declares the records field by field. A field with no third argument has no default, and a third
// argument supplies one. In each record the fields without a default come first, as Python asks of
// positional parameters, so a new optional field belongs at the end. Names are given as strings
// beside the member pointers and have to be kept in step by hand.
void BindRuntimePromptTypes(py::module_& m) {
  namespace prompt_types = qo::mod::runtime::prompt::types;
  using qo::py::kNewDict;
  using qo::py::kNone;
  using qo::py::Record;
  m.doc() = "The prompt value records: segments, raw prompts, source maps, token figures and bundles.";
  // One int object serves as the default of the token figures that may be left out; ints are
  // immutable, so records can share it.
  py::object zero = py::int_(0);

  // Only component_name and content lack a default. metadata uses kNewDict instead of a dict
  // object, because one default dict shared by all segments would show a write made through any of
  // them.
  Record<prompt_types::PromptSegment>(m, "PromptSegment", "The text one prompt component renders for one prompt.")
      .field("component_name", &prompt_types::PromptSegment::component_name)
      .field("content", &prompt_types::PromptSegment::content)
      .field("role", &prompt_types::PromptSegment::role, kNone)
      .field("priority", &prompt_types::PromptSegment::priority, py::int_(100))
      .field("token_estimate", &prompt_types::PromptSegment::token_estimate, zero)
      .field("metadata", &prompt_types::PromptSegment::metadata, kNewDict);
  // Only total_tokens has to be given. Nothing here adds up the parts, so the caller must supply a
  // total that agrees with them: a total of 120 with system_tokens 30 is kept as given, with the
  // other parts at 0.
  Record<prompt_types::TokenEstimation>(m, "TokenEstimation", "The token figures of one prompt.")
      .field("total_tokens", &prompt_types::TokenEstimation::total_tokens)
      .field("system_tokens", &prompt_types::TokenEstimation::system_tokens, zero)
      .field("developer_tokens", &prompt_types::TokenEstimation::developer_tokens, zero)
      .field("memory_tokens", &prompt_types::TokenEstimation::memory_tokens, zero)
      .field("knowledge_tokens", &prompt_types::TokenEstimation::knowledge_tokens, zero)
      .field("tool_tokens", &prompt_types::TokenEstimation::tool_tokens, zero)
      .field("conversation_tokens", &prompt_types::TokenEstimation::conversation_tokens, zero)
      .field("user_tokens", &prompt_types::TokenEstimation::user_tokens, zero)
      .field("output_instruction_tokens", &prompt_types::TokenEstimation::output_instruction_tokens, zero);

  // The last two default to None, so a missing preview or position stays distinct from an empty
  // string or a position of 0.
  Record<prompt_types::SourceEntry>(m, "SourceEntry", "Which component contributed a segment, with its estimate and content hash.")
      .field("component", &prompt_types::SourceEntry::component)
      .field("token_estimate", &prompt_types::SourceEntry::token_estimate)
      .field("content_hash", &prompt_types::SourceEntry::content_hash)
      .field("content_preview", &prompt_types::SourceEntry::content_preview, kNone)
      .field("position", &prompt_types::SourceEntry::position, kNone);

  // The first five fields have to be given even for an empty context, while the four token figures
  // fall back to 0 and output_format to None.
  Record<prompt_types::ContextSummary>(m, "ContextSummary", "What the prompt context of one prompt held.")
      .field("memory_items_count", &prompt_types::ContextSummary::memory_items_count)
      .field("knowledge_chunks_count", &prompt_types::ContextSummary::knowledge_chunks_count)
      .field("tools_available", &prompt_types::ContextSummary::tools_available)
      .field("conversation_messages", &prompt_types::ContextSummary::conversation_messages)
      .field("safety_rules_count", &prompt_types::ContextSummary::safety_rules_count)
      .field("output_format", &prompt_types::ContextSummary::output_format, kNone)
      .field("memory_tokens_used", &prompt_types::ContextSummary::memory_tokens_used, zero)
      .field("knowledge_tokens_used", &prompt_types::ContextSummary::knowledge_tokens_used, zero)
      .field("tool_tokens_used", &prompt_types::ContextSummary::tool_tokens_used, zero)
      .field("conversation_tokens_used", &prompt_types::ContextSummary::conversation_tokens_used, zero);

  // No field has a default, and tokens_saved is stored as given rather than worked out: for 900
  // before and 700 after, the caller passes 200.
  Record<prompt_types::OptimizationImpact>(m, "OptimizationImpact", "The effect of optimizing one prompt.")
      .field("tokens_before", &prompt_types::OptimizationImpact::tokens_before)
      .field("tokens_after", &prompt_types::OptimizationImpact::tokens_after)
      .field("tokens_saved", &prompt_types::OptimizationImpact::tokens_saved)
      .field("quality_impact", &prompt_types::OptimizationImpact::quality_impact)
      .field("components_trimmed", &prompt_types::OptimizationImpact::components_trimmed)
      .field("components_preserved", &prompt_types::OptimizationImpact::components_preserved);

  // token_estimate and segment_count are not derived from content, so code that builds a changed
  // prompt has to pass new figures along with the new text.
  Record<prompt_types::RawPrompt>(m, "RawPrompt", "The composed prompt before validation, transformation and optimization.")
      .field("content", &prompt_types::RawPrompt::content)
      .field("messages", &prompt_types::RawPrompt::messages)
      .field("segment_count", &prompt_types::RawPrompt::segment_count)
      .field("token_estimate", &prompt_types::RawPrompt::token_estimate);

  // Read back from the module, so the SourceEntry record has to be registered before this line.
  py::object entry = m.attr("SourceEntry");
  py::handle dict_type = reinterpret_cast<PyObject*>(&PyDict_Type);
  // Builds the generic alias dict[str, SourceEntry] at run time. It serves as a type hint: calling
  // it gives a plain dict, and neither keys nor values are checked.
  m.attr("SourceMap") = dict_type.attr("__class_getitem__")(py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)), entry));

  // Only the last two fields have defaults, so the code that builds a bundle has to supply the
  // other twelve, warnings and source mapping included, even when they are empty. A run without
  // optimization can leave optimization_impact as None.
  Record<prompt_types::PromptBundle>(m, "PromptBundle", "The result of one prompt run: the final prompt and how it was made.")
      .field("final_prompt", &prompt_types::PromptBundle::final_prompt)
      .field("messages", &prompt_types::PromptBundle::messages)
      .field("component_count", &prompt_types::PromptBundle::component_count)
      .field("components_used", &prompt_types::PromptBundle::components_used)
      .field("token_estimation", &prompt_types::PromptBundle::token_estimation)
      .field("composition_time_ms", &prompt_types::PromptBundle::composition_time_ms)
      .field("transformers_applied", &prompt_types::PromptBundle::transformers_applied)
      .field("optimizations_applied", &prompt_types::PromptBundle::optimizations_applied)
      .field("validation_passed", &prompt_types::PromptBundle::validation_passed)
      .field("validation_warnings", &prompt_types::PromptBundle::validation_warnings)
      .field("source_mapping", &prompt_types::PromptBundle::source_mapping)
      .field("context_summary", &prompt_types::PromptBundle::context_summary)
      .field("optimization_impact", &prompt_types::PromptBundle::optimization_impact, kNone)
      .field("extensions", &prompt_types::PromptBundle::extensions, kNewDict);

  // SourceMap is listed beside the records although it is an alias, so a star import brings it
  // along.
  m.attr("__all__") = py::list(py::make_tuple("PromptSegment", "TokenEstimation", "SourceEntry", "ContextSummary",
                                              "OptimizationImpact", "RawPrompt", "SourceMap", "PromptBundle"));
}

}  // namespace qo::modules
