// quarlo.runtime.evaluation.interfaces.runtime: the evaluation runtime contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfacesRuntime(py::module_& m) {
  m.doc() = "The contract of an evaluation runtime.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "EvaluationRuntimeInterface",
      "Evaluates requests, streams their outcome, and answers queries over stored results.");
  // Both evaluating methods take the same request and are declared async, so a caller can choose
  // between one final result and a stream without building a different input.
  qo::py::AbstractAsyncMethod(cls, "evaluate", "self, request: EvaluationRequest",
                              "Evaluates the run `request` describes and returns the EvaluationResult.");
  qo::py::AbstractAsyncMethod(cls, "evaluate_stream", "self, request: EvaluationRequest",
                              "Evaluates `request` and yields its outcome as EvaluationChunk records, in order.");
  // The two queries over stored results are plain methods: they return directly and cannot await
  // anything. An unknown id is answered with None, not with an exception.
  qo::py::AbstractMethod(cls, "get_evaluation", "self, evaluation_id: str",
                         "The stored EvaluationResult with that id, or None.");
  // With no arguments the call asks for up to 100 results, filtered by neither execution nor type.
  qo::py::AbstractMethod(cls, "list_evaluations",
                         "self, execution_id: str | None = None, evaluation_type: str | None = None, limit: int = 100",
                         "Stored results, filtered by execution id and evaluation type, at most `limit`.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
