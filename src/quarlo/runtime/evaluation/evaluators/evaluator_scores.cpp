/*
 * Turns fields of an evaluation context into EvaluationScore records for the evaluators that need
 * no provider. EvaluateContent and EvaluateSuccess are whole algorithms driven by a spec of field
 * names, weights and texts, while the smaller helpers serve them and the evaluators with logic of
 * their own. Values are read by Python's rules, and a failed conversion, comparison or length is
 * thrown as the pending Python error, so no partial list is returned. MetricsQuality divides by
 * the count it is given, so callers must rule out an empty mapping first.
 */
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

#include <cmath>

#include "bridge/names.hpp"
#include "lib/evaluation/sum.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/evaluation/types/models.hpp"

namespace qo::mod::runtime::evaluation::evaluators::scores {

namespace {


// Values that are neither float nor int add nothing to the sum, yet MetricsQuality still counts
// them in its divisor, so they pull the mean down.
void AddValue(qo::evaluation::CompensatedSum& sum, py::handle value) {
  PyObject* v = value.ptr();
  if (PyFloat_Check(v)) {
    sum.Add(PyFloat_AS_DOUBLE(v));
  } else if (PyLong_Check(v)) {  // bool included
    double d = PyLong_AsDouble(v);  // own number: an int's real value
    // -1.0 is also a valid result, so only a pending error marks a failure, such as an int too
    // large for a double.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    sum.Add(d);
  }
}

}  // namespace

py::object NewScore(const char* metric_name, double score, double weight, double normalized, double confidence,
                    py::handle reasoning) {
  // The two numbers that look alike are kept apart: score is the value as graded, normalized its
  // form on the common scale. They differ for a human rating, where 4 out of 5 has score 4.0 and
  // normalized 0.8.
  return types::models::NewScore(py::str(qo::telemetry::NewUuid4()), py::str(metric_name), py::float_(score),
                                 py::float_(weight), py::float_(normalized), py::float_(confidence),
                                 py::reinterpret_borrow<py::object>(reasoning), py::dict());
}

py::object NewScore(const char* metric_name, double score, double weight, double normalized, double confidence,
                    const std::string& reasoning) {
  return NewScore(metric_name, score, weight, normalized, confidence, qo::py::FromUtf8(reasoning));
}

Py_ssize_t Length(py::handle obj) {
  Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

// For {"a": 0.5, "b": True, "c": "x"} the sum is 1.5 and n is 3, so the result is 0.5. There is no
// lower bound: negative values can give a negative mean.
double MetricsQuality(py::handle mapping, Py_ssize_t n) {
  qo::evaluation::CompensatedSum sum;
  // Dicts, subclasses included, are walked directly without calling values(); other mappings go
  // through their own values() method.
  if (PyDict_Check(mapping.ptr())) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) AddValue(sum, value);
  } else {
    for (py::handle value : py::iter(mapping.attr("values")())) AddValue(sum, value);
  }
  return CapAtOne(sum.Result() / static_cast<double>(n));
}

std::string FloatText(double value) { return qo::py::Repr(py::float_(value)); }

double ToFloat(py::handle value) {
  // own number: float() of the value, whose refusals are float()'s own (the evaluators word them so)
  PyObject* f = PyNumber_Float(value.ptr());
  if (f == nullptr) throw py::error_already_set();
  double d = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  return d;
}

bool Positive(py::handle value) {
  // The reference is released on purpose, so the zero lives as long as the process and no
  // destructor touches Python during shutdown.
  static py::handle zero = py::int_(0).release();
  // NaN compares false and so counts as not positive. A str raises TypeError here, even one that
  // ToFloat could parse.
  int gt = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

std::vector<py::object> Types(std::initializer_list<const char*> names) {
  // The names are looked up as attributes of the class, so a misspelt one raises AttributeError
  // when the evaluator is bound, not when it runs.
  py::object cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEvaluationType));
  std::vector<py::object> out;
  for (const char* n : names) out.push_back(cls.attr(n));
  return out;
}

ExecutionFacts ReadExecution(py::handle context) {
  ExecutionFacts f;
  f.result = qo::py::Attr(context, "execution_result");
  f.success = qo::py::Truthy(qo::py::Attr(f.result, "success"));
  return f;
}

// "Execution duration: <round(duration_ms)>ms" with the score 1 - duration / 30000 floored at 0, or
// nothing when the duration is not positive.
bool LatencyScore(py::handle result, double* score, std::string* reasoning) {
  py::object duration = qo::py::Attr(result, "duration_ms");
  // Returning here leaves both output arguments untouched, so callers must check the result before
  // using them.
  if (!Positive(duration)) return false;
  double ms = ToFloat(duration);
  // 7500 ms gives 1 - 0.25 = 0.75, and 45000 ms gives -0.5, which is floored to 0.
  double latency = 1.0 - ms / 30000.0;
  *score = latency < 0.0 ? 0.0 : latency;
  // round() half to even; an infinite duration keeps its text form instead of failing.
  std::string whole = std::isfinite(ms) ? qo::py::Str(qo::py::Imported(qo::py::ImportName::kBuiltinsRound)(duration))
                                        : FloatText(ms);
  *reasoning = "Execution duration: " + whole + "ms";
  return true;
}

// Gives no scores without the area, otherwise completeness and quality, and a third score when the
// metrics are not empty.
py::object EvaluateContent(const ContentSpec& spec, py::handle context) {
  py::list scores;
  py::object area = qo::py::Attr(context, py::str(spec.area));
  if (area.is_none()) return scores;
  Py_ssize_t length = Length(qo::py::Attr(area, py::str(spec.text)));
  // Only the length of the text counts: 250 characters against a reference length of 500 give 0.5,
  // and 500 or more give 1.0.
  double completeness = CapAtOne(static_cast<double>(length) / spec.reference_length);
  scores.append(NewScore(spec.completeness_name, completeness, spec.completeness_weight, completeness, 0.6,
                         spec.length_prefix + std::to_string(length) + " chars"));
  py::object reported = qo::py::Attr(area, py::str(spec.quality));
  // A reported quality of zero, below zero or NaN is read as not reported and becomes the neutral
  // 0.5. A positive value is used as it is, without a cap.
  double quality = Positive(reported) ? ToFloat(reported) : 0.5;
  scores.append(NewScore(spec.quality_name, quality, 1.0, quality, 0.8, spec.quality_prefix + FloatText(quality)));
  py::object metrics = qo::py::Attr(area, py::str(spec.metrics));
  if (qo::py::Truthy(metrics)) {
    Py_ssize_t n = Length(metrics);
    double value = MetricsQuality(metrics, n);
    scores.append(NewScore(spec.metrics_name, value, 0.7, value, 0.7,
                           spec.metrics_prefix + std::to_string(n) + " indicators"));
  }
  return scores;
}

// Gives no scores without the area, otherwise the success rate of the results, and a metrics score
// when the metrics are not empty.
py::object EvaluateSuccess(const SuccessSpec& spec, py::handle context) {
  py::list scores;
  py::object area = qo::py::Attr(context, py::str(spec.area));
  if (area.is_none()) return scores;
  Py_ssize_t total_ops = Length(qo::py::Attr(area, py::str(spec.operations)));
  py::object results = qo::py::Attr(area, py::str(spec.results));
  Py_ssize_t total_results = Length(results);
  double rate = 0.0;
  // With no results the rate stays 0.0, which also avoids a division by zero.
  if (total_results > 0) {
    static py::handle key = py::str("success").release();
    Py_ssize_t succeeded = 0;
    for (py::handle result : py::iter(results)) {
      py::object value;
      // Exact dicts take a direct lookup; subclasses and other mappings may define their own get,
      // so it is called. Either way a result without the key counts as succeeded: {"success":
      // True}, {} and {"success": False} give 2 of 3.
      if (PyDict_CheckExact(result.ptr())) {
        PyObject* found = PyDict_GetItemWithError(result.ptr(), key.ptr());
        // A null return means either a missing key or a failed lookup, and only the pending error
        // tells them apart.
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        value = found != nullptr ? py::reinterpret_borrow<py::object>(found) : py::object(py::bool_(true));
      } else {
        value = qo::py::Attr(result, "get")(key, true);
      }
      if (qo::py::Truthy(value)) ++succeeded;
    }
    rate = static_cast<double>(succeeded) / static_cast<double>(total_results);
  }
  scores.append(NewScore(spec.success_name, rate, 1.0, rate, spec.success_confidence,
                         std::to_string(total_results) + "/" + std::to_string(total_ops) + spec.success_suffix));
  py::object metrics = qo::py::Attr(area, py::str(spec.metrics));
  if (qo::py::Truthy(metrics)) {
    Py_ssize_t n = Length(metrics);
    double value = MetricsQuality(metrics, n);
    scores.append(NewScore(spec.metrics_name, value, 0.7, value, 0.7,
                           spec.metrics_prefix + std::to_string(n) + " indicators"));
  }
  return scores;
}

}  // namespace qo::mod::runtime::evaluation::evaluators::scores
