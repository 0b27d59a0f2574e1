// quarlo.runtime.evaluation.interfaces.confidence: the confidence assessor contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfacesConfidence(py::module_& m) {
  m.doc() = "The contract of a confidence assessor.";
  // The class object is held in `cls` so that its member can be attached before
  // FinishAbstractClass closes the sequence.
  py::object cls = qo::py::MakeAbstractClass(m, "ConfidenceAssessorInterface",
                                             "Assesses how far a quality assessment can be trusted.");
  // The resulting float has the type that RecommendationGeneratorInterface.generate takes as its
  // `confidence` argument.
  qo::py::AbstractAsyncMethod(cls, "assess", "self, quality_assessment: QualityAssessment, context: EvaluationContext",
                              "The confidence (a float) in `quality_assessment` for `context`.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
