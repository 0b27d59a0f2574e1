// Field views of the records the model runtime reads on every request (not a Python module): the
// model contracts, and the provider records of quarlo.providers.contracts. Each view is made on
// first use (the defining module is imported then) and kept for the process.
//
// Concurrency: needs the GIL.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "bridge/names.hpp"
#include "bridge/record_view.hpp"
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::mod::runtime::model::views {
namespace py = pybind11;

// Field positions, in each record's field order.
namespace info {
// Pairs record classes with the names of their fields and with enums of the positions of those
// fields, so that a field can be addressed by index. An enumerator's value is the index of the
// same field in the name list that the matching accessor below passes to Make. The compiler does
// not compare the two, so a field must be added, moved or removed in both places at once.
// CheckMessages builds on the ChatMessage view to test a conversation before its messages are
// read.
enum : std::size_t {
  kName, kDisplayName, kVersion, kProvider, kProviderModelId, kCapabilities, kSupportsStreaming, kSupportsVision,
  kSupportsToolCalling, kSupportsJsonOutput, kSupportsStructuredOutput, kSupportsAudio, kSupportsVideo,
  kContextWindow, kMaxOutputTokens, kMaxInputImages, kMaxInputAudio, kPricing, kAvgLatencyMs, kAvgFirstTokenMs,
  kTokensPerSecond, kDescription, kKnowledgeCutoff, kTrainingData, kReleaseDate, kDeprecated, kDeprecationDate,
  kProviderMetadata
};
}  // namespace info
namespace request {
// Pairs with ModelRequest(): `messages` is the fifth name there, so kMessages is 4. The enums are
// unscoped and share names, and the namespaces keep them apart: kModel is 2 here, 4 in response, 5
// in chunk and 0 in pricing.
enum : std::size_t {
  kRequestId, kCapability, kModel, kProvider, kMessages, kInput, kImages, kAudio, kPrompt, kTemperature, kMaxTokens,
  kTopP, kTopK, kStop, kFrequencyPenalty, kPresencePenalty, kSeed, kResponseFormat, kTools, kToolChoice, kStream,
  kStreamOptions, kPriority, kCostBudget, kLatencyTargetMs, kUserPreference, kUserId, kSessionId, kConversationId,
  kMetadata
};
}  // namespace request
namespace message {
// Pairs with ChatMessage(). kName is 2 here but 0 in info, so an index taken from the wrong
// namespace still compiles and reads another field.
enum : std::size_t { kRole, kContent, kName, kToolCalls, kToolCallId, kToolDef };
}
namespace pricing {
// Pairs with ModelPricing().
enum : std::size_t { kModel, kPricingModel, kPromptRate, kCompletionRate, kCurrency, kMetadata };
}
namespace chunk {
// Pairs with ModelStreamChunk().
enum : std::size_t {
  kRequestId, kChunkIndex, kDelta, kRole, kToolCallDeltas, kModel, kProvider, kUsage, kCost, kFinishReason, kIsFinal,
  kMetadata
};
}
namespace response {
// Pairs with ModelResponse(). It begins like chunk but differs from index 1 on, so the two are not
// interchangeable.
enum : std::size_t {
  kRequestId, kResponseId, kContent, kToolCalls, kModel, kProvider, kCapability, kFinishReason, kUsage, kCost,
  kLatencyMs, kFirstTokenMs, kModelVersion, kIsStreaming, kSafetyRatings, kContentFiltered, kMetadata
};
}
namespace presponse {
// Pairs with ProviderResponse(), the provider's record, not with ModelResponse().
enum : std::size_t { kText, kToolCalls, kUsage, kFinishReason, kRaw };
}
namespace pusage {
// Pairs with ProviderUsage().
enum : std::size_t { kInputTokens, kOutputTokens, kTotalTokens };
}
namespace ptool {
// Pairs with ProviderToolCall().
enum : std::size_t { kId, kName, kArguments, kExtras };
}

// Looks the class up, which may import its module and therefore raise, and builds a view that the
// caller owns. The names are passed on as bare pointers, so they should be string literals, as
// they are below.
inline std::unique_ptr<qo::py::RecordView> Make(qo::py::ImportName cls, std::vector<const char*> fields) {
  return std::make_unique<qo::py::RecordView>(qo::py::Imported(cls), std::move(fields));
}

// The lambda runs on the first call; later calls get the same view, so the reference may be kept.
// The order of the names is the order of the info enum.
inline const qo::py::RecordView& ModelInfo() {
  const qo::py::RecordView& v = *qo::py::Once([] { return Make(qo::py::ImportName::kModelInfo,
      {"name", "display_name", "version", "provider", "provider_model_id", "capabilities", "supports_streaming",
       "supports_vision", "supports_tool_calling", "supports_json_output", "supports_structured_output",
       "supports_audio", "supports_video", "context_window", "max_output_tokens", "max_input_images",
       "max_input_audio", "pricing", "avg_latency_ms", "avg_first_token_ms", "tokens_per_second", "description",
       "knowledge_cutoff", "training_data", "release_date", "deprecated", "deprecation_date", "provider_metadata"}); });
  return v;
}

// The names follow the request enum: `temperature` stands at index 9, which is kTemperature.
inline const qo::py::RecordView& ModelRequest() {
  const qo::py::RecordView& v = *qo::py::Once([] { return Make(qo::py::ImportName::kModelRequest,
      {"request_id", "capability", "model", "provider", "messages", "input", "images", "audio", "prompt",
       "temperature", "max_tokens", "top_p", "top_k", "stop", "frequency_penalty", "presence_penalty", "seed",
       "response_format", "tools", "tool_choice", "stream", "stream_options", "priority", "cost_budget",
       "latency_target_ms", "user_preference", "user_id", "session_id", "conversation_id", "metadata"}); });
  return v;
}

// The names follow the response enum, from `request_id` at 0 to `metadata` at 16.
inline const qo::py::RecordView& ModelResponse() {
  const qo::py::RecordView& v = *qo::py::Once([] { return Make(qo::py::ImportName::kModelResponse,
      {"request_id", "response_id", "content", "tool_calls", "model", "provider", "capability", "finish_reason",
       "usage", "cost", "latency_ms", "first_token_ms", "model_version", "is_streaming", "safety_ratings",
       "content_filtered", "metadata"}); });
  return v;
}

// The names follow the message enum. CheckMessages also takes the ChatMessage class itself from
// this view.
inline const qo::py::RecordView& ChatMessage() {
  const qo::py::RecordView& v = *qo::py::Once([] { return Make(qo::py::ImportName::kChatMessage,
                                         {"role", "content", "name", "tool_calls", "tool_call_id", "tool_def"}); });
  return v;
}

inline const qo::py::RecordView& ModelPricing() {
  const qo::py::RecordView& v = *qo::py::Once([] {
      return Make(qo::py::ImportName::kModelPricing,
           {"model", "pricing_model", "prompt_rate", "completion_rate", "currency", "metadata"}); });
  return v;
}

// The names follow the chunk enum, from `request_id` at 0 to `metadata` at 11.
inline const qo::py::RecordView& ModelStreamChunk() {
  const qo::py::RecordView& v = *qo::py::Once([] { return Make(qo::py::ImportName::kModelStreamChunk,
      {"request_id", "chunk_index", "delta", "role", "tool_call_deltas", "model", "provider", "usage", "cost",
       "finish_reason", "is_final", "metadata"}); });
  return v;
}

inline const qo::py::RecordView& ProviderResponse() {
  const qo::py::RecordView& v = *qo::py::Once([] { return Make(qo::py::ImportName::kProviderResponse,
                                         {"text", "tool_calls", "usage", "finish_reason", "raw"}); });
  return v;
}

inline const qo::py::RecordView& ProviderUsage() {
  const qo::py::RecordView& v = *qo::py::Once([] {
      return Make(qo::py::ImportName::kProviderUsage, {"input_tokens", "output_tokens", "total_tokens"}); });
  return v;
}

inline const qo::py::RecordView& ProviderToolCall() {
  const qo::py::RecordView& v = *qo::py::Once([] {
      return Make(qo::py::ImportName::kProviderToolCall, {"id", "name", "arguments", "extras"}); });
  return v;
}

// Whether `messages` may be read as a conversation: None or a list (or tuple) of records with a
// `content`; anything else raises TypeError naming the value and what is accepted.
inline void CheckMessages(py::handle messages) {
  if (messages.is_none()) return;
  // The PySequence_Fast macros below read list and tuple storage directly, so no other type may
  // get past this test.
  if (!PyList_Check(messages.ptr()) && !PyTuple_Check(messages.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "ModelRequest.messages must be a list of ChatMessage or None, got " +
                                              qo::py::TypeName(messages) + " " + qo::py::Repr(messages));
  }
  PyTypeObject* message_type = reinterpret_cast<PyTypeObject*>(ChatMessage().cls());
  py::handle content = py::handle(qo::py::Name("content"));
  // A message's __getattr__ may shrink the list: its size is read each time, the item held.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(messages.ptr()); ++i) {
    py::object item = qo::py::Borrow(PySequence_Fast_GET_ITEM(messages.ptr(), i));
    // An exact ChatMessage passes without an attribute lookup. Subclasses and other records go on
    // to the lookup below.
    if (Py_TYPE(item.ptr()) == message_type) continue;
    // The default is a sentinel and not None, because a message whose content is None is accepted.
    if (qo::py::AttrOr(item, content, sentinel::Missing()).is(sentinel::Missing())) {
      // The index in the message counts from 0: a bad second item is reported as messages[1].
      qo::py::RaiseBuiltin(PyExc_TypeError, "ModelRequest.messages[" + std::to_string(i) +
                                                "] must be a ChatMessage (a record with a content), got " +
                                                qo::py::TypeName(item) + " " + qo::py::Repr(item));
    }
  }
}

}  // namespace qo::mod::runtime::model::views
