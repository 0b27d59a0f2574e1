// quarlo.runtime.model.transformers.response: the ResponseAdapter interface.
#include "bridge/abc.hpp"
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::modules {

// Declares the interface that turns a provider's answers, whole or streamed, into the runtime's
// own records. It has no logic of its own: the abstract members are added first and
// FinishAbstractClass comes last. An adapt_stream implementation returns its asynchronous iterator
// directly, so a caller iterates over it without awaiting the call.
void BindRuntimeModelTransformersResponse(py::module_& m) {
  m.doc() = "The response adapter interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "ResponseAdapter",
      "Turns one provider's raw answer into a ModelResponse (adapt) and its stream into ModelStreamChunk records "
      "(adapt_stream); provider_name names the provider. All abstract.");
  py::cpp_function none([](py::args) { return py::none(); });
  qo::py::AbstractMethod(cls, "adapt", "self, raw_response, model, provider", "The raw answer as a ModelResponse.");
  qo::py::AbstractMethod(cls, "adapt_stream", "self, raw_stream, model, provider",
                   "An asynchronous iterator of ModelStreamChunk made from `raw_stream`; an ordinary call.");
  qo::py::AbstractProperty(cls, "provider_name", "The name of the provider served.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
