// quarlo.runtime.model.contracts.request: ModelRequest.
#include <climits>

#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::request {
namespace py = pybind11;
namespace {

struct ModelRequest {
  py::object request_id, capability, model, provider, messages, input, images, audio, prompt, temperature, max_tokens,
      top_p, top_k, stop, frequency_penalty, presence_penalty, seed, response_format, tools, tool_choice, stream,
      stream_options, priority, cost_budget, latency_target_ms, user_preference, user_id, session_id, conversation_id,
      metadata;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::request

namespace qo::modules {

void BindRuntimeModelContractsRequest(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::request;
  m.doc() = "The request record of the model runtime.";
  using R = ModelRequest;
  qo::py::Record<R> rec(m, "ModelRequest",
                        "One request to the model runtime; only request_id is required. Its numbers are kept as "
                        "given, in range or not (a max_tokens of -1 or 2**64, a negative temperature), and None "
                        "where a field defaults to it; a bool, text or NaN is refused naming the field and the "
                        "value, and so is a float for max_tokens, top_k, seed or priority.");
  rec.field("request_id", &R::request_id)
      .field("capability", &R::capability, py::str(""))
      .field("model", &R::model, qo::py::kNone)
      .field("provider", &R::provider, qo::py::kNone)
      .field("messages", &R::messages, qo::py::kNone)
      .field("input", &R::input, qo::py::kNone)
      .field("images", &R::images, qo::py::kNone)
      .field("audio", &R::audio, qo::py::kNone)
      .field("prompt", &R::prompt, qo::py::kNone)
      .field("temperature", &R::temperature, qo::py::kNone).number(true)
      .field("max_tokens", &R::max_tokens, qo::py::kNone).count(true)
      .field("top_p", &R::top_p, qo::py::kNone).number(true)
      .field("top_k", &R::top_k, qo::py::kNone).count(true)
      .field("stop", &R::stop, qo::py::kNone)
      .field("frequency_penalty", &R::frequency_penalty, qo::py::kNone).number(true)
      .field("presence_penalty", &R::presence_penalty, qo::py::kNone).number(true)
      .field("seed", &R::seed, qo::py::kNone).count(true)
      .field("response_format", &R::response_format, qo::py::kNone)
      .field("tools", &R::tools, qo::py::kNone)
      .field("tool_choice", &R::tool_choice, qo::py::kNone)
      .field("stream", &R::stream, py::bool_(false))
      .field("stream_options", &R::stream_options, qo::py::kNone)
      .field("priority", &R::priority, py::int_(100)).count()
      .field("cost_budget", &R::cost_budget, qo::py::kNone).number(true)
      .field("latency_target_ms", &R::latency_target_ms, qo::py::kNone).number(true)
      .field("user_preference", &R::user_preference, qo::py::kNone)
      .field("user_id", &R::user_id, qo::py::kNone)
      .field("session_id", &R::session_id, qo::py::kNone)
      .field("conversation_id", &R::conversation_id, qo::py::kNone)
      .field("metadata", &R::metadata, qo::py::kNone);
}

}  // namespace qo::modules
