// quarlo.runtime.evaluation.scoring.composite: CompositeScorer (of the evaluation runtime), the
// weighted and the plain mean of the normalized scores and their midpoint.
#include "lib/evaluation/sum.hpp"
#include "quarlo/runtime/evaluation/scoring/weighted_pass.hpp"

namespace qo::mod::runtime::evaluation::scoring::composite {
namespace py = pybind11;

// Reads the records once through weighted_pass::Read, then folds the entries into one dictionary
// that holds the normalized scores and up to three summary numbers. The struct is an empty tag:
// Score ignores its self argument, so an instance carries no state from call to call. The binding
// wraps Score as an async method that finishes without suspending.
struct Composite {};

py::object Score(py::handle, py::handle scores, py::handle weights) {
  py::dict out;
  std::vector<weighted_pass::Entry> entries = weighted_pass::Read(scores, weights, false);
  if (entries.empty()) return out;
  double weighted = 0.0;
  double total = 0.0;
  qo::evaluation::CompensatedSum plain;
  // Two running sums feed the weighted mean and a compensated one feeds the plain mean. Scores 1.0
  // and 0.5 with weights 3 and 1 give weighted 3.5, total 4 and a plain sum of 1.5.
  for (const weighted_pass::Entry& e : entries) {
    weighted += e.normalized_value * e.weight;
    total += e.weight;
    plain.Add(e.normalized_value);
    // A repeated metric name keeps its last score here, yet each of its records still counts in
    // the sums above.
    out[e.name] = e.normalized;
  }
  double simple = plain.Result() / static_cast<double>(entries.size());
  // Guards the division; a NaN total fails the test as well. The example gives 3.5 / 4 = 0.875
  // weighted, 0.75 plain and 0.8125 overall.
  if (total > 0.0) {
    double weighted_overall = weighted / total;
    out["weighted_overall"] = py::float_(weighted_overall);
    out["simple_average"] = py::float_(simple);
    out["overall"] = py::float_((weighted_overall + simple) / 2.0);
  } else {
    // Without a weighted mean the plain mean stands alone.
    out["simple_average"] = py::float_(simple);
    out["overall"] = py::float_(simple);
  }
  return out;
}

}  // namespace qo::mod::runtime::evaluation::scoring::composite

namespace qo::modules {

void BindRuntimeEvaluationScoringComposite(py::module_& m) {
  namespace scoring = qo::mod::runtime::evaluation::scoring;
  m.doc() = "CompositeScorer (of the evaluation runtime): weighted and plain means of normalized scores.";
  py::class_<scoring::composite::Composite> cls(
      m, "CompositeScorer",
      "Folds EvaluationScore records into {metric_name: normalized_score, ..., \"weighted_overall\",\n"
      "\"simple_average\", \"overall\"}: the weighted mean (absent when the effective weights sum to 0 or less),\n"
      "the plain mean over every record, and their midpoint (the plain mean alone when there is no weighted\n"
      "one).");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A scorer.");
  qo::py::DefPlainProperty(
      cls, "name", [](py::handle) { return py::object(py::str("composite")); }, "The scorer's fixed name.");
  // These are names only: Score does both folds itself and calls neither scorer.
  cls.def_property_readonly(
      "_scorers", [](py::handle) { return py::list(py::make_tuple("multi_criteria", "weighted")); },
      "The names of the scorers it combines.");
  qo::py::DefAsyncImmediate(cls, "score", qo::py::MakeFast("score", &scoring::composite::Score), "self, scores, weights",
                            "The folded dictionary (empty for no scores). Never suspends.");
  m.attr("__all__") = py::list(py::make_tuple("CompositeScorer"));
}

}  // namespace qo::modules
