// quarlo.runtime.model.contracts.streaming: ModelStreamChunk and StreamOptions.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::streaming {
namespace py = pybind11;
namespace {

// Defines the preferences for a streamed answer and the record for one piece of it, and registers
// both with Python. Neither type refers to the other. StreamOptions gets a check after
// construction, while ModelStreamChunk is registered without one.
struct StreamOptions {
  py::object include_usage, include_metadata, chunk_interval_ms, max_buffer_size;
};
struct ModelStreamChunk {
  py::object request_id, chunk_index, delta, role, tool_call_deltas, model, provider, usage, cost, finish_reason,
      is_final, metadata;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::streaming

namespace qo::modules {

void BindRuntimeModelContractsStreaming(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::streaming;
  m.doc() = "Pieces of a streamed model answer and streaming preferences.";
  qo::py::Record<StreamOptions>(m, "StreamOptions", "Streaming preferences of a request.")
      .field("include_usage", &StreamOptions::include_usage, py::bool_(true))
      .field("include_metadata", &StreamOptions::include_metadata, py::bool_(false))
      .field("chunk_interval_ms", &StreamOptions::chunk_interval_ms, qo::py::kNone)
      .field("max_buffer_size", &StreamOptions::max_buffer_size, py::int_(1000));
  // Has to follow the StreamOptions record, since it refers to that class by name on the module.
  qo::mod::time_checks::CheckTimesAfterInit<StreamOptions>(m, "StreamOptions", [](const StreamOptions& o) {
    // The value read is discarded, so the field keeps the caller's object; None is the default and
    // has to pass.
    qo::py::ReadTime(o.chunk_interval_ms, "StreamOptions chunk_interval_ms", qo::py::kKeptAsGiven);
    qo::py::CheckCount(o.max_buffer_size, "StreamOptions max_buffer_size", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // The first three fields have no default: a chunk must give its request, its index and its
  // delta. None in usage or cost means the chunk reports nothing there, which differs from a count
  // or price of zero. is_final starts false, so the producer has to set it on the closing chunk.
  qo::py::Record<ModelStreamChunk>(m, "ModelStreamChunk", "One piece of a streamed answer.")
      .field("request_id", &ModelStreamChunk::request_id)
      .field("chunk_index", &ModelStreamChunk::chunk_index)
      .field("delta", &ModelStreamChunk::delta)
      .field("role", &ModelStreamChunk::role, qo::py::kNone)
      .field("tool_call_deltas", &ModelStreamChunk::tool_call_deltas, qo::py::kNone)
      .field("model", &ModelStreamChunk::model, qo::py::kNone)
      .field("provider", &ModelStreamChunk::provider, qo::py::kNone)
      .field("usage", &ModelStreamChunk::usage, qo::py::kNone)
      .field("cost", &ModelStreamChunk::cost, qo::py::kNone)
      .field("finish_reason", &ModelStreamChunk::finish_reason, qo::py::kNone)
      .field("is_final", &ModelStreamChunk::is_final, py::bool_(false))
      .field("metadata", &ModelStreamChunk::metadata, qo::py::kNone);
}

}  // namespace qo::modules
