// quarlo.runtime.prediction: the public names of the prediction ledger. Loading it loads the
// modules that define them and binds their very objects; it creates nothing of its own and loads
// no store module.
#include "bridge/bridge.hpp"

namespace qo::modules {
namespace py = pybind11;

void BindRuntimePrediction(py::module_& m) {
  m.doc() = "The prediction ledger: its records, enumerations, errors and public grade functions.";
  const std::pair<const char*, std::vector<const char*>> sources[] = {
      {"quarlo.runtime.prediction.contracts",
       {"BasisRef", "CalibratedPrior", "CalibrationBasis", "Comparator", "Comparators", "ComparisonOutcome",
        "ContradictionEvidence", "ContradictionSource", "ContradictionVerdict", "Evidence", "EvidenceGrade",
        "EvidenceStrength", "Falsifier", "LessonStatus", "Prediction", "PredictionErrorKind", "PredictionOrigin",
        "PredictionStatus", "PredictionView", "UnevaluatedLesson", "UnreadablePrediction", "Verdict", "Window",
        "lesson_evidence_strength", "outranks", "settles"}},
      {"quarlo.runtime.prediction.errors",
       {"PredictionComparatorError", "PredictionDerivationError", "PredictionError", "PredictionNotFoundError",
        "PredictionStoreError", "PredictionValidationError"}},
      {"quarlo.runtime.prediction.lesson", {"LessonGateResult", "LessonPromotionResult"}},
      {"quarlo.runtime.prediction.reporting", {"CalibrationReport"}},
      {"quarlo.runtime.prediction.runtime", {"PredictionPlan"}},
  };
  std::vector<std::string> names;
  for (const auto& [source, exported] : sources) {
    py::module_ from = py::module_::import(source);
    for (const char* name : exported) {
      m.attr(name) = from.attr(name);
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());  // byte order of ASCII names is code-point order
  py::list all;
  for (const auto& name : names) all.append(name);
  m.attr("__all__") = all;
}

}  // namespace qo::modules
