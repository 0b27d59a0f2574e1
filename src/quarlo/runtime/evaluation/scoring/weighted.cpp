// quarlo.runtime.evaluation.scoring.weighted: WeightedScorer, each criterion's score times its weight
// and the mean of those products.
#include "lib/evaluation/sum.hpp"
#include "quarlo/runtime/evaluation/scoring/weighted_pass.hpp"

namespace qo::mod::runtime::evaluation::scoring::weighted {
namespace py = pybind11;

// Multiplies each raw score by its effective weight and averages the products, without dividing by
// the sum of the weights. Score works in two steps, first filling the dictionary and then summing
// its values, so the average follows what the dictionary kept rather than the record list.
struct Weighted {};

py::object Score(py::handle, py::handle scores, py::handle weights) {
  py::dict out;
  std::vector<weighted_pass::Entry> entries = weighted_pass::Read(scores, weights, true);
  if (entries.empty()) return out;
  // A later record with the same name overwrites the earlier product, so only the last one enters
  // the average.
  for (const weighted_pass::Entry& e : entries) out[e.name] = py::float_(e.score * e.weight);
  qo::evaluation::CompensatedSum sum;
  for (auto item : out) sum.Add(weighted_pass::AsDouble(item.second));
  // The size is taken before the result is stored, so the average doesn't count itself. Score 0.5
  // at weight 2 and score 1.0 at weight 3 give (1.0 + 3.0) / 2 = 2.0.
  out["average"] = py::float_(sum.Result() / static_cast<double>(PyDict_GET_SIZE(out.ptr())));
  return out;
}

}  // namespace qo::mod::runtime::evaluation::scoring::weighted

namespace qo::modules {

void BindRuntimeEvaluationScoringWeighted(py::module_& m) {
  namespace scoring = qo::mod::runtime::evaluation::scoring;
  m.doc() = "WeightedScorer: each criterion's score times its weight, and their mean.";
  scoring::weighted_pass::BindScorer<scoring::weighted::Weighted>(
      m, "WeightedScorer",
      "Folds EvaluationScore records into {metric_name: score x weight, ..., \"average\": mean over the distinct\n"
      "names}. A `weights` entry for a metric overrides the record's own weight. Stateless.",
      "weighted", &scoring::weighted::Score, "The folded dictionary (empty for no scores). Never suspends.");
  m.attr("__all__") = py::list(py::make_tuple("WeightedScorer"));
}

}  // namespace qo::modules
