// quarlo.runtime.evaluation.interfaces.recommendation: the recommendation generator contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfacesRecommendation(py::module_& m) {
  m.doc() = "The contract of a recommendation generator.";
  py::object cls = qo::py::MakeAbstractClass(m, "RecommendationGeneratorInterface",
                                             "Draws recommendations from a quality assessment and a confidence.");
  // The confidence is an argument, so a caller needs it before calling, for example from
  // ConfidenceAssessorInterface.assess, which takes the same assessment and context.
  qo::py::AbstractAsyncMethod(
      cls, "generate", "self, quality_assessment: QualityAssessment, confidence: float, context: EvaluationContext",
      "The recommendations (a list of EvaluationRecommendation).");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
