// quarlo.runtime.evaluation.interfaces.scorer: the scorer contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfacesScorer(py::module_& m) {
  m.doc() = "The contract of a scorer.";
  py::object cls = qo::py::MakeAbstractClass(m, "ScorerInterface", "Combines scores under weights.");
  qo::py::AbstractProperty(cls, "name", "The scorer's name.");
  // Scores arrive as a list of records, while weights and the result are mappings from text to
  // float; the contract therefore allows several combined values, not one overall number.
  qo::py::AbstractAsyncMethod(cls, "score", "self, scores: list[EvaluationScore], weights: dict[str, float]",
                              "The combined scores (a mapping from text to float).");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
