/*
 * Turns records into entries with plain doubles, so that the scorers can do their arithmetic
 * without reading the records again. Read settles the weight first, then reads one of the two
 * score fields, and passes each number through AsDouble.
 */
#include "quarlo/runtime/evaluation/scoring/weighted_pass.hpp"

#include "bridge/numbers.hpp"

namespace qo::mod::runtime::evaluation::scoring::weighted_pass {

double AsDouble(py::handle value, const char* what) {
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

std::vector<Entry> Read(py::handle scores, py::handle weights, bool raw) {
  static PyObject* const kName = qo::py::Name("metric_name");
  static PyObject* const kScore = qo::py::Name("score");
  static PyObject* const kNormalized = qo::py::Name("normalized_score");
  static PyObject* const kWeight = qo::py::Name("weight");
  std::vector<Entry> out;
  for (py::handle record : py::iter(scores)) {
    Entry e;
    e.name = qo::py::Attr(record, kName);
    // Asking for membership before indexing means that a defaultdict of weights isn't grown by the
    // lookup. The record's own weight is read only when its name is absent: weights {"a": 3} give
    // a record named "a" the weight 3.
    int has = PySequence_Contains(weights.ptr(), e.name.ptr());
    if (has < 0) throw py::error_already_set();
    e.weight = AsDouble(has == 1 ? py::object(weights[e.name]) : qo::py::Attr(record, kWeight), "metric weight");
    if (raw) {
      e.score = AsDouble(qo::py::Attr(record, kScore), "metric score");
    } else {
      e.normalized = qo::py::Attr(record, kNormalized);
      e.normalized_value = AsDouble(e.normalized, "metric normalized_score");
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qo::mod::runtime::evaluation::scoring::weighted_pass
