// quarlo.runtime.model.transformers.streaming: the StreamingAdapter interface.
#include "bridge/abc.hpp"
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::modules {

// Declares the interface for converting a provider's stream one piece at a time. The class gets
// its abstract method and property first and is closed by FinishAbstractClass, so further members
// have to be added before that last call.
void BindRuntimeModelTransformersStreaming(py::module_& m) {
  m.doc() = "The streaming adapter interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "StreamingAdapter",
      "Turns one raw streamed piece of a provider into a ModelStreamChunk: adapt_chunk and provider_name, abstract.");
  qo::py::AbstractMethod(cls, "adapt_chunk",
                   "self, raw_chunk, model, provider", "The piece as a ModelStreamChunk.");
  qo::py::AbstractProperty(cls, "provider_name", "The name of the provider served.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
