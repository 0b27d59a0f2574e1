// quarlo.runtime.prediction: the public names of the prediction ledger. Loading it loads the
// modules that define them and binds their very objects; it creates nothing of its own and loads
// no store module.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
namespace py = pybind11;

void BindRuntimePrediction(py::module_& m) {
  m.doc() = "The prediction ledger: its records, enumerations, errors and public grade functions.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.prediction.contracts",
                   {"BasisRef", "CalibratedPrior", "CalibrationBasis", "Comparator", "Comparators", "ComparisonOutcome",
                    "ContradictionEvidence", "ContradictionSource", "ContradictionVerdict", "Evidence", "EvidenceGrade",
                    "EvidenceStrength", "Falsifier", "LessonStatus", "Prediction", "PredictionErrorKind",
                    "PredictionOrigin", "PredictionStatus", "PredictionView", "UnevaluatedLesson", "UnreadablePrediction",
                    "Verdict", "Window", "lesson_evidence_strength", "outranks", "settles"});
  qo::py::ReExport(m, all, "quarlo.runtime.prediction.errors",
                   {"PredictionComparatorError", "PredictionDerivationError", "PredictionError",
                    "PredictionNotFoundError", "PredictionStoreError", "PredictionValidationError"});
  qo::py::ReExport(m, all, "quarlo.runtime.prediction.lesson", {"LessonGateResult", "LessonPromotionResult"});
  qo::py::ReExport(m, all, "quarlo.runtime.prediction.reporting", {"CalibrationReport"});
  qo::py::ReExport(m, all, "quarlo.runtime.prediction.runtime", {"PredictionPlan"});
  if (PyList_Sort(all.ptr()) != 0) throw py::error_already_set();  // code-point order of the names
  m.attr("__all__") = all;
}

}  // namespace qo::modules
