// quarlo.runtime.evaluation.strategies.ai_assisted: AIAssistedStrategy, the matching evaluators'
// scores with an outside model's verdict (from the context's metadata) folded in. It calls no model.
#include "quarlo/runtime/evaluation/strategies/evaluator_selection.hpp"

#include "bridge/numbers.hpp"

namespace qo::mod::runtime::evaluation::strategies::ai_assisted {
namespace py = pybind11;

// Collects scores from the matching evaluators, then blends a verdict found in the context's
// metadata into the confidence of each and adds one score for the verdict itself. Execute first
// awaits selection::Select, which fills the shared list; the rest runs without suspending, so the
// metadata is read after the evaluators have finished. The class is an empty tag that BindStrategy
// publishes.
struct AIAssisted {};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object evaluators) {
  (void)self;
  static PyObject* const kMetadata = qo::py::Name("metadata");
  static PyObject* const kConfidence = qo::py::Name("confidence");
  static PyObject* const kGet = qo::py::Name("get");
  // release() gives up ownership without dropping the reference, so these objects are kept for
  // good and no static destructor touches Python at exit.
  static py::handle entry_key = py::str("ai_assisted").release();
  static py::handle model_key = py::str("model").release();
  static py::handle confidence_key = py::str("confidence").release();
  static py::handle ai_model_key = py::str("ai_model").release();
  static py::handle unknown = py::str("unknown").release();
  static py::handle half = py::float_(0.5).release();
  static py::handle two = py::int_(2).release();
  static py::handle name = py::str("ai_assisted_confidence").release();
  py::list scores;
  qo::py::Task<void> select = selection::Select(context, evaluators, scores);
  co_await select;
  py::object metadata = qo::py::Attr(context, kMetadata);
  // Without an entry an empty dict stands in, so the defaults below apply: model "unknown" and
  // confidence 0.5.
  py::object verdict = qo::py::Attr(metadata, kGet)(entry_key, py::dict());
  py::object get = qo::py::Attr(verdict, kGet);
  py::object model = get(model_key, unknown);
  py::object raw_confidence = get(confidence_key, half);
  // float() of the verdict's confidence: a text parsed, a bool 0 or 1.
  py::object model_confidence = py::float_(*qo::py::ReadNumber(raw_confidence, "AI verdict confidence",
                                                               qo::py::kAsFloat));
  // The model's confidence was converted above, so a value that can't be read as a number fails
  // before the first record is changed.
  for (py::handle record : scores) {
    py::object record_metadata = qo::py::Attr(record, kMetadata);
    if (PyObject_SetItem(record_metadata.ptr(), ai_model_key.ptr(), model.ptr()) < 0) throw py::error_already_set();
    py::object old = qo::py::Attr(record, kConfidence);
    // Python arithmetic lets the old confidence be any object that adds to a float: 0.75 with a
    // model value of 0.25 gives 1.0 / 2 = 0.5.
    py::object sum = qo::py::Steal(PyNumber_Add(old.ptr(), model_confidence.ptr()));
    if (!sum) throw py::error_already_set();
    py::object mean = qo::py::Steal(PyNumber_TrueDivide(sum.ptr(), two.ptr()));
    if (!mean) throw py::error_already_set();
    if (PyObject_SetAttr(record.ptr(), kConfidence, mean.ptr()) < 0) throw py::error_already_set();
  }
  double c = PyFloat_AS_DOUBLE(model_confidence.ptr());
  py::dict score_metadata;
  score_metadata[model_key] = model;
  py::object reasoning = py::str("AI model: ") + py::str(model);
  // Appending after the loop keeps this record out of the averaging. The model's confidence serves
  // as score, normalized score and confidence, with weight 0.5.
  scores.append(selection::NewScore(name, c, 0.5, c, c, reasoning, score_metadata));
  co_return scores;
}

}  // namespace qo::mod::runtime::evaluation::strategies::ai_assisted

namespace qo::modules {

void BindRuntimeEvaluationStrategiesAiAssisted(py::module_& m) {
  namespace strategies = qo::mod::runtime::evaluation::strategies;
  m.doc() = "AIAssistedStrategy: the matching evaluators' scores with an outside model's verdict folded in.";
  strategies::selection::BindStrategy<strategies::ai_assisted::AIAssisted>(
      m, "AIAssistedStrategy",
      "Runs the evaluators that declare the context's evaluation_type, then reads the verdict in the\n"
      "context's metadata[\"ai_assisted\"] (\"model\", default \"unknown\"; \"confidence\", float() of it, default\n"
      "0.5): every evaluator score gets metadata[\"ai_model\"] and the mean of its confidence and the model's,\n"
      "and an \"ai_assisted_confidence\" score carrying the model's confidence is appended. It calls no model.",
      "ai_assisted", &strategies::ai_assisted::Execute,
      "The evaluators' scores, changed in place, then the model score. Errors pass through.");
}

}  // namespace qo::modules
