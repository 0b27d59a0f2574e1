// quarlo.runtime.model.interface: ModelRuntimeInterface, the abstract contract of a model runtime.
#include "bridge/abc.hpp"
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::modules {

// Builds the abstract Python class that a model runtime has to satisfy, giving each operation its
// signature text and docstring. The class is made first, the operations are attached to it and
// FinishAbstractClass comes last, so a new operation belongs between those two calls. ModelRuntime
// joins the class later by registration and not by inheritance.
void BindRuntimeModelInterface(py::module_& m) {
  m.doc() = "The model runtime interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "ModelRuntimeInterface",
      "The contract of a model runtime: execute, stream and batch requests, and list and describe its models. "
      "Every operation is abstract.");
  py::cpp_function none([](py::args, py::kwargs) { return py::none(); });
  qo::py::AbstractAsyncMethod(cls, "execute", "self, request, context=None", "Runs one request to its ModelResponse.");
  // A plain method, unlike execute and batch: the call itself returns the iterator, with no await
  // before it.
  qo::py::AbstractMethod(cls, "stream", "self, request, context=None, provider=None",
                   "Returns an asynchronous iterator of the request's ModelStreamChunk records.");
  qo::py::AbstractAsyncMethod(cls, "batch", "self, requests, context=None",
                              "Runs the requests together; their responses in request order.");
  qo::py::AbstractMethod(cls, "list_models", "self, capability=None",
                   "The models offering `capability` (all when None).");
  qo::py::AbstractMethod(cls, "get_model_info", "self, model, provider=None",
                   "The ModelInfo of `model`, or None.");
  qo::py::AbstractMethod(cls, "supports_streaming", "self, model, capability",
                   "Whether `model` streams.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
