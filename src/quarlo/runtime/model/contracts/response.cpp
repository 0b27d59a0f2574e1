// quarlo.runtime.model.contracts.response: ModelResponse.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::response {
namespace py = pybind11;
namespace {

// Holds one answer and registers it as a Python record with a derived text property. The binding
// function first fetches the token usage, cost and finish reason classes and then uses them for
// defaults, so those names must resolve when this module is bound. The text property is worked out
// from content at each read and is not stored, so it follows later changes to content.
struct ModelResponse {
  py::object request_id, response_id, content, tool_calls, model, provider, capability, finish_reason, usage, cost,
      latency_ms, first_token_ms, model_version, is_streaming, safety_ratings, content_filtered, metadata;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::response

namespace qo::modules {

void BindRuntimeModelContractsResponse(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::response;
  m.doc() = "The answer record of the model runtime.";
  py::object token_usage = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTokenUsage));
  py::object cost_info = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCostInfo));
  // The member is looked up once, at binding time, and shared as a default; an enum member is a
  // constant, so sharing it does not mix records.
  py::object unknown = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kFinishReason)).attr("UNKNOWN");
  py::str empty("");
  qo::py::Record<ModelResponse> record(m, "ModelResponse", "One answer of the model runtime.");
  // usage and cost use factories that call the class, because a single ready object would be
  // shared by the responses that were not given their own. The lambdas hold references to the
  // classes, which keeps them alive after this function returns.
  record.field("request_id", &ModelResponse::request_id)
      .field("response_id", &ModelResponse::response_id, empty)
      .field("content", &ModelResponse::content, qo::py::kNone)
      .field("tool_calls", &ModelResponse::tool_calls, qo::py::kNone)
      .field("model", &ModelResponse::model, empty)
      .field("provider", &ModelResponse::provider, empty)
      .field("capability", &ModelResponse::capability, empty)
      .field("finish_reason", &ModelResponse::finish_reason, unknown)
      .field("usage", &ModelResponse::usage, qo::py::Factory([token_usage] { return token_usage(); }))
      .field("cost", &ModelResponse::cost, qo::py::Factory([cost_info] { return cost_info(); }))
      .field("latency_ms", &ModelResponse::latency_ms, py::float_(0.0))
      .field("first_token_ms", &ModelResponse::first_token_ms, qo::py::kNone)
      .field("model_version", &ModelResponse::model_version, qo::py::kNone)
      .field("is_streaming", &ModelResponse::is_streaming, py::bool_(false))
      .field("safety_ratings", &ModelResponse::safety_ratings, qo::py::kNone)
      .field("content_filtered", &ModelResponse::content_filtered, py::bool_(false))
      .field("metadata", &ModelResponse::metadata, qo::py::kNone);
  record.cls().def_property_readonly(
      "text",
      [](const ModelResponse& r) -> py::object {
        // None and empty text both give empty text. The test is Python truth, not a type check, so
        // non-empty content of another kind, such as a list of parts, comes back unchanged.
        return qo::py::Truthy(r.content) ? r.content : py::str("");
      },
      "The answer text: `content` when it is not empty, otherwise the empty text.");
}

}  // namespace qo::modules
