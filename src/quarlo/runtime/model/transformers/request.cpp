// quarlo.runtime.model.transformers.request: the RequestTransformer interface.
#include "bridge/abc.hpp"
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::modules {

// Declares the interface that a provider's request conversion implements; it holds no conversion
// logic itself. The method and both properties are put on the class as abstract before
// FinishAbstractClass closes it, so a new member belongs above that call.
void BindRuntimeModelTransformersRequest(py::module_& m) {
  m.doc() = "The request transformer interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "RequestTransformer",
      "Turns a ModelRequest into the form one provider expects: transform, provider_name and priority, all abstract.");
  qo::py::AbstractMethod(cls, "transform",
                   "self, request, model, provider", "The request in the provider's form.");
  qo::py::AbstractProperty(cls, "provider_name", "The name of the provider served.");
  qo::py::AbstractProperty(cls, "priority", "An integer; nothing in the runtime reads it.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
