// quarlo.runtime.evaluation.scoring: the three evaluation scorers.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the scoring package with its scorer classes: each ReExport call names a submodule and the
// class taken from it, and the list passed through the calls ends as `__all__`.
void BindRuntimeEvaluationScoring(py::module_& m) {
  m.doc() = "Scorers that fold a list of EvaluationScore records into one dictionary of numbers.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.scoring.multi_criteria", {"MultiCriteriaScorer"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.scoring.weighted", {"WeightedScorer"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.scoring.composite", {"CompositeScorer"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
