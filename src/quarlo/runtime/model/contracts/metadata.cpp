// quarlo.runtime.model.contracts.metadata: ModelInfo.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::metadata {
namespace py = pybind11;
namespace {

// Describes one model as a record of Python objects and registers it with defaults and a check
// that runs after construction. The struct does no work itself: the binding function pairs its
// members with field names, then supplies a callback that inspects three numeric limits of the
// finished record. A new field needs a member in the struct and a field call in the binding, plus
// a line in the callback if its value is to be checked.
struct ModelInfo {
  py::object name, display_name, version, provider, provider_model_id, capabilities, supports_streaming,
      supports_vision, supports_tool_calling, supports_json_output, supports_structured_output, supports_audio,
      supports_video, context_window, max_output_tokens, max_input_images, max_input_audio, pricing, avg_latency_ms,
      avg_first_token_ms, tokens_per_second, description, knowledge_cutoff, training_data, release_date, deprecated,
      deprecation_date, provider_metadata;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::metadata

namespace qo::modules {

void BindRuntimeModelContractsMetadata(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::metadata;
  m.doc() = "The description of a model.";
  using I = ModelInfo;
  // Python strings and booleans are immutable, so one object can serve as the default of several
  // fields.
  py::str empty("");
  py::bool_ no(false);
  // Only name lacks a default. Facts that may be unknown, such as price, latency and dates, start
  // as None, while the flags start false except supports_streaming, which starts true.
  qo::py::Record<I>(m, "ModelInfo", "One model a provider serves: identity, capabilities, flags, limits, price and speed.")
      .field("name", &I::name)
      .field("display_name", &I::display_name, empty)
      .field("version", &I::version, empty)
      .field("provider", &I::provider, empty)
      .field("provider_model_id", &I::provider_model_id, empty)
      .field("capabilities", &I::capabilities, qo::py::kNewList)
      .field("supports_streaming", &I::supports_streaming, py::bool_(true))
      .field("supports_vision", &I::supports_vision, no)
      .field("supports_tool_calling", &I::supports_tool_calling, no)
      .field("supports_json_output", &I::supports_json_output, no)
      .field("supports_structured_output", &I::supports_structured_output, no)
      .field("supports_audio", &I::supports_audio, no)
      .field("supports_video", &I::supports_video, no)
      .field("context_window", &I::context_window, py::int_(4096))
      .field("max_output_tokens", &I::max_output_tokens, py::int_(4096))
      .field("max_input_images", &I::max_input_images, py::int_(0))
      .field("max_input_audio", &I::max_input_audio, py::int_(0))
      .field("pricing", &I::pricing, qo::py::kNone)
      .field("avg_latency_ms", &I::avg_latency_ms, qo::py::kNone)
      .field("avg_first_token_ms", &I::avg_first_token_ms, qo::py::kNone)
      .field("tokens_per_second", &I::tokens_per_second, qo::py::kNone)
      .field("description", &I::description, empty)
      .field("knowledge_cutoff", &I::knowledge_cutoff, qo::py::kNone)
      .field("training_data", &I::training_data, qo::py::kNone)
      .field("release_date", &I::release_date, qo::py::kNone)
      .field("deprecated", &I::deprecated, no)
      .field("deprecation_date", &I::deprecation_date, qo::py::kNone)
      .field("provider_metadata", &I::provider_metadata, qo::py::kNone);
  // Comes after the Record call because it refers to the ModelInfo class by name on the same
  // module. The callback gets a const record, so it can reject a value but not put another in its
  // place.
  qo::mod::time_checks::CheckTimesAfterInit<I>(m, "ModelInfo", [](const I& i) {
    // The result is dropped and the field keeps the object it was given. No lower limit is asked
    // for, so these calls do not set a minimum of zero.
    qo::py::CheckCount(i.max_output_tokens, "ModelInfo max_output_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(i.max_input_images, "ModelInfo max_input_images", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(i.max_input_audio, "ModelInfo max_input_audio", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
}

}  // namespace qo::modules
