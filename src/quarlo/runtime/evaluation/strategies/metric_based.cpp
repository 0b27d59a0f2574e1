// quarlo.runtime.evaluation.strategies.metric_based: MetricBasedStrategy, the matching evaluators'
// scores re-weighted per metric by the weight entries in the context's metadata["metrics"].
#include "quarlo/runtime/evaluation/strategies/evaluator_selection.hpp"

#include "bridge/numbers.hpp"

namespace qo::mod::runtime::evaluation::strategies::metric_based {
namespace py = pybind11;

// Lets a caller weight scores by metric name after the evaluators have run. Execute awaits
// selection::Select, turns the context's metric entries into a name-to-weight table with
// BuildWeights, and then walks the score list once, writing the weight and the product into the
// records it finds in the table. The table is completed before the first record is touched, so a
// weight that can't be read leaves the scores as they were. Python can also call the table builder
// directly.
struct MetricBased {};

// {metric_name: float(weight)} from the entries; an entry without a name (or an empty one) is skipped,
// a missing weight is 1.0, a later entry replaces an earlier one.
py::dict BuildWeights(py::handle metrics) {
  static py::handle name_key = py::str("metric_name").release();
  static py::handle weight_key = py::str("weight").release();
  static py::handle empty = py::str("").release();
  static py::handle one = py::float_(1.0).release();
  static PyObject* const kGet = qo::py::Name("get");
  py::dict weights;
  for (py::handle entry : py::iter(metrics)) {
    py::object get = qo::py::Attr(entry, kGet);
    // The default is an empty text, which is falsy, so an absent name and an empty one take the
    // same path at the check below.
    py::object name = get(name_key, empty);
    py::object weight = get(weight_key, one);
    // Skipping comes before the weight is parsed, so an unreadable weight in an unnamed entry
    // raises nothing.
    if (!qo::py::Truthy(name)) continue;
    // float() of the weight: a text parsed, a bool 0 or 1.
    weights[name] = py::float_(*qo::py::ReadNumber(weight, "metric weight", qo::py::kAsFloat));
  }
  return weights;
}

// Adapter for the Python method: it takes self, which BuildWeights has no use for, and drops it.
py::object BuildWeightsMethod(py::handle, py::handle metrics) { return BuildWeights(metrics); }

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object evaluators) {
  (void)self;
  static PyObject* const kMetadata = qo::py::Name("metadata");
  static PyObject* const kMetricName = qo::py::Name("metric_name");
  static PyObject* const kScore = qo::py::Name("score");
  static PyObject* const kWeight = qo::py::Name("weight");
  static PyObject* const kNormalized = qo::py::Name("normalized_score");
  static py::handle metrics_key = py::str("metrics").release();
  py::list scores;
  qo::py::Task<void> select = selection::Select(context, evaluators, scores);
  co_await select;
  py::object metadata = qo::py::Attr(context, kMetadata);
  // Returns 1 or 0 for the answer and -1 with a Python error set, so the failure has to be handled
  // before the result is used as a yes or no.
  int has = PySequence_Contains(metadata.ptr(), metrics_key.ptr());
  if (has < 0) throw py::error_already_set();
  // Without a "metrics" key the empty list gives an empty table, and the call returns at the size
  // check with the scores untouched.
  py::object entries = has == 1 ? metadata[metrics_key] : py::object(py::list());
  py::dict weights = BuildWeights(entries);
  if (PyDict_GET_SIZE(weights.ptr()) == 0) co_return scores;
  // Records are matched by name one at a time, so two scores with the same metric name both get
  // that weight.
  for (py::handle record : scores) {
    py::object name = qo::py::Attr(record, kMetricName);
    // The result is a borrowed reference that the weights dict keeps alive. Null means either that
    // the name isn't in the table or that the lookup failed, for example on an unhashable name,
    // and only PyErr_Occurred tells the two apart.
    PyObject* weight = PyDict_GetItemWithError(weights.ptr(), name.ptr());
    if (weight == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    py::object raw = qo::py::Attr(record, kScore);
    // Multiplies the raw score, not an earlier normalized_score, and doesn't clamp: a score of 0.8
    // with weight 2.0 gives 1.6.
    py::object product = qo::py::Steal(PyNumber_Multiply(raw.ptr(), weight));
    if (PyObject_SetAttr(record.ptr(), kWeight, weight) < 0 ||
        PyObject_SetAttr(record.ptr(), kNormalized, product.ptr()) < 0) {
      throw py::error_already_set();
    }
  }
  co_return scores;
}

}  // namespace qo::mod::runtime::evaluation::strategies::metric_based

namespace qo::modules {

void BindRuntimeEvaluationStrategiesMetricBased(py::module_& m) {
  namespace strategies = qo::mod::runtime::evaluation::strategies;
  m.doc() = "MetricBasedStrategy: the matching evaluators' scores, re-weighted per metric name.";
  auto cls = strategies::selection::BindStrategy<strategies::metric_based::MetricBased>(
      m, "MetricBasedStrategy",
      "Runs the evaluators that declare the context's evaluation_type, then re-weights their scores: the\n"
      "context's metadata[\"metrics\"] is a list of dictionaries with \"metric_name\" and \"weight\" (float() of\n"
      "it; 1.0 when absent). A score of a weighted metric gets that weight and normalized_score = score x\n"
      "weight, changed in place; other scores come back as the evaluators made them. No composite is added.",
      "metric_based", &strategies::metric_based::Execute,
      "The evaluators' scores, re-weighted. A bad weight entry fails after the evaluators ran and before any\n"
      "score is changed.");
  qo::py::DefFunction(cls, "_build_metric_weights",
                      qo::py::MakeFast("_build_metric_weights", &strategies::metric_based::BuildWeightsMethod),
                      "self, metrics", "The weight table {metric_name: float(weight)} of the entries.");
}

}  // namespace qo::modules
