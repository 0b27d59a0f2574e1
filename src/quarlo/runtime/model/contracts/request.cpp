// quarlo.runtime.model.contracts.request: ModelRequest.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::request {
namespace py = pybind11;
namespace {

// Holds what a caller asks of the model runtime and registers it as a Python record. One struct
// serves several kinds of request: messages, input, images, audio and prompt have separate
// optional slots, and nothing here demands one of them or rules out two at once. After
// construction a callback checks four numeric fields and leaves their values as given.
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
  // Kept in a variable because the check further down needs rec.cls(), the class object behind the
  // record.
  qo::py::Record<R> rec(m, "ModelRequest", "One request to the model runtime; only request_id is required.");
  // None as a default lets later code tell a setting the caller left out from one set to zero or
  // false: a temperature of 0 is not the same as no temperature. The optional fields that start
  // with another value are capability (empty text), stream (false) and priority (100).
  rec.field("request_id", &R::request_id)
      .field("capability", &R::capability, py::str(""))
      .field("model", &R::model, qo::py::kNone)
      .field("provider", &R::provider, qo::py::kNone)
      .field("messages", &R::messages, qo::py::kNone)
      .field("input", &R::input, qo::py::kNone)
      .field("images", &R::images, qo::py::kNone)
      .field("audio", &R::audio, qo::py::kNone)
      .field("prompt", &R::prompt, qo::py::kNone)
      .field("temperature", &R::temperature, qo::py::kNone)
      .field("max_tokens", &R::max_tokens, qo::py::kNone)
      .field("top_p", &R::top_p, qo::py::kNone)
      .field("top_k", &R::top_k, qo::py::kNone)
      .field("stop", &R::stop, qo::py::kNone)
      .field("frequency_penalty", &R::frequency_penalty, qo::py::kNone)
      .field("presence_penalty", &R::presence_penalty, qo::py::kNone)
      .field("seed", &R::seed, qo::py::kNone)
      .field("response_format", &R::response_format, qo::py::kNone)
      .field("tools", &R::tools, qo::py::kNone)
      .field("tool_choice", &R::tool_choice, qo::py::kNone)
      .field("stream", &R::stream, py::bool_(false))
      .field("stream_options", &R::stream_options, qo::py::kNone)
      .field("priority", &R::priority, py::int_(100))
      .field("cost_budget", &R::cost_budget, qo::py::kNone)
      .field("latency_target_ms", &R::latency_target_ms, qo::py::kNone)
      .field("user_preference", &R::user_preference, qo::py::kNone)
      .field("user_id", &R::user_id, qo::py::kNone)
      .field("session_id", &R::session_id, qo::py::kNone)
      .field("conversation_id", &R::conversation_id, qo::py::kNone)
      .field("metadata", &R::metadata, qo::py::kNone);
  // The text passed with a field is the name used to report it, so keep it in step when a field is
  // renamed.
  qo::mod::time_checks::CheckTimesAfterInit(rec.cls(), "ModelRequest", [](const R& r) {
    // The budget and the latency go through ReadTime, while max_tokens and top_k are whole counts
    // and go through CheckCount. None is the default of all four, so it has to pass. The checks
    // run in this order, and one that throws keeps the later ones from running.
    qo::py::ReadTime(r.cost_budget, "ModelRequest cost_budget", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_tokens, "ModelRequest max_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.top_k, "ModelRequest top_k", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::ReadTime(r.latency_target_ms, "ModelRequest latency_target_ms", qo::py::kKeptAsGiven);
  });
}

}  // namespace qo::modules
