// quarlo.runtime.evaluation.scoring.multi_criteria: MultiCriteriaScorer, each criterion's normalized
// score and their weighted mean.
#include "quarlo/runtime/evaluation/scoring/weighted_pass.hpp"

namespace qo::mod::runtime::evaluation::scoring::multi_criteria {
namespace py = pybind11;

// Folds normalized scores by name and adds one weighted mean. Read supplies each entry with its
// effective weight already settled, Score does the arithmetic, and BindScorer publishes it on an
// otherwise empty class.
struct MultiCriteria {};

py::object Score(py::handle, py::handle scores, py::handle weights) {
  py::dict out;
  std::vector<weighted_pass::Entry> entries = weighted_pass::Read(scores, weights, false);
  if (entries.empty()) return out;
  double weighted = 0.0;
  double total = 0.0;
  for (const weighted_pass::Entry& e : entries) {
    weighted += e.normalized_value * e.weight;
    total += e.weight;
    // Stores the object the record gave, so an int 1 stays an int, while normalized_value is the
    // double used in the sum.
    out[e.name] = e.normalized;
  }
  // Scores 1.0 and 0.5 with weights 1 and 3 give 2.5 / 4 = 0.625; a zero, negative or NaN total
  // leaves the key out.
  if (total > 0.0) out["overall"] = py::float_(weighted / total);
  return out;
}

}  // namespace qo::mod::runtime::evaluation::scoring::multi_criteria

namespace qo::modules {

void BindRuntimeEvaluationScoringMultiCriteria(py::module_& m) {
  namespace scoring = qo::mod::runtime::evaluation::scoring;
  m.doc() = "MultiCriteriaScorer: each criterion's normalized score and their weighted mean.";
  scoring::weighted_pass::BindScorer<scoring::multi_criteria::MultiCriteria>(
      m, "MultiCriteriaScorer",
      "Folds EvaluationScore records into {metric_name: normalized_score, ..., \"overall\": weighted mean}; no\n"
      "\"overall\" when the effective weights sum to 0 or less. A `weights` entry overrides a record's weight.",
      "multi_criteria", &scoring::multi_criteria::Score, "The folded dictionary (empty for no scores). Never suspends.");
  m.attr("__all__") = py::list(py::make_tuple("MultiCriteriaScorer"));
}

}  // namespace qo::modules
