// quarlo.runtime.evaluation.recommendation.generator: InMemoryRecommendationGenerator, follow-up
// recommendations for an evaluated execution by four fixed rules.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "lib/evaluation/format.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::mod::runtime::evaluation::recommendation::generator {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

struct Generator {};

// A score as float() reads a number (a bool 0 or 1, NaN kept); text and None refused, naming `what`.
double AsDouble(py::handle value, const char* what) {
  // Exact floats take the short way; ints, bools and float subclasses go through the general
  // reader.
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

// `type` and `priority` are attribute names looked up on the two enumerations, so a misspelt one
// shows only when its rule fires. The record is built from positional arguments, whose order must
// follow its constructor. Each call draws a new id.
py::object Make(const char* type, const char* priority, py::handle description, py::handle rationale, double impact) {
  py::handle types = Imported(ImportName::kEvaluationRecommendationType);
  py::handle priorities = Imported(ImportName::kEvaluationRecommendationPriority);
  return Imported(ImportName::kEvaluationRecommendation)(py::str(qo::telemetry::NewUuid4()), types.attr(type),
                                                         priorities.attr(priority), description, rationale,
                                                         py::float_(impact));
}

py::object Generate(py::handle, py::handle quality_assessment, py::handle confidence, py::handle) {
  py::handle poor = qo::py::Once([] { return py::object(Imported(ImportName::kEvaluationQualityCategory).attr("POOR")); });
  py::handle critical = qo::py::Once([] { return py::object(Imported(ImportName::kEvaluationQualityCategory).attr("CRITICAL")); });
  // Released on purpose: the static keeps its reference for the life of the process, and no
  // destructor touches Python after the interpreter has shut down.
  static py::handle half = py::float_(0.5).release();
  py::list out;
  py::object category = qo::py::Attr(quality_assessment, "quality_category");
  if (qo::py::Equal(category, poor) || qo::py::Equal(category, critical)) {
    // Read only inside this branch, so a score that is not a number raises here for a POOR or
    // CRITICAL category and goes unnoticed for others.
    double score = AsDouble(qo::py::Attr(quality_assessment, "quality_score"), "quality_score");
    out.append(Make("RETRY", "HIGH", py::str("Quality is below threshold \u2014 consider retrying"),
                    py::str("Quality score " + qo::evaluation::FixedText(score, 2)), 0.3));
  }
  // Strictly below: 0.49 asks for a review, exactly 0.5 does not, and NaN compares false and adds
  // nothing. A confidence Python cannot order against a float raises.
  int low = PyObject_RichCompareBool(confidence.ptr(), half.ptr(), Py_LT);
  if (low < 0) throw py::error_already_set();
  if (low == 1) {
    out.append(Make("HUMAN_REVIEW", "MEDIUM", py::str("Low confidence \u2014 consider human review"),
                    py::str("Confidence " + qo::evaluation::FixedText(AsDouble(confidence, "confidence"), 2)), 0.2));
  }
  py::object weaknesses = qo::py::Attr(quality_assessment, "weaknesses");
  if (qo::py::Truthy(weaknesses)) {
    // The slice takes at most three and accepts a shorter list: a, b, c, d gives "Address
    // weaknesses: a, b, c". The join needs text items and raises on others.
    py::object first = weaknesses[py::slice(0, 3, 1)];
    py::object joined = py::str(", ").attr("join")(first);
    out.append(Make("IMPROVE", "MEDIUM", py::str("Address weaknesses: ") + joined,
                    py::str("Weaknesses identified in quality assessment"), 0.25));
  }
  // Has to stay after the other rules, since an empty list is how it knows that none of them
  // applied.
  if (PyList_GET_SIZE(out.ptr()) == 0) {
    out.append(Make("MAINTAIN", "LOW", py::str("Quality meets expectations \u2014 maintain current approach"),
                    py::str("No issues detected"), 0.0));
  }
  return out;
}

}  // namespace qo::mod::runtime::evaluation::recommendation::generator

namespace qo::modules {

void BindRuntimeEvaluationRecommendationGenerator(py::module_& m) {
  namespace generator = qo::mod::runtime::evaluation::recommendation::generator;
  m.doc() = "InMemoryRecommendationGenerator: follow-up recommendations by four fixed rules.";
  py::class_<generator::Generator> cls(
      m, "InMemoryRecommendationGenerator",
      "Turns a QualityAssessment and a confidence into one to three EvaluationRecommendation records: RETRY\n"
      "(HIGH) for a POOR or CRITICAL category, HUMAN_REVIEW (MEDIUM) for a confidence below 0.5, IMPROVE\n"
      "(MEDIUM) naming the first three weaknesses, and MAINTAIN (LOW) when none of these applies. Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless generator.");
  // The signature text lists the parameters in the order of Generate, whose unnamed first and last
  // ones are `self` and `context`.
  qo::py::DefAsyncImmediate(cls, "generate", qo::py::MakeFast("generate", &generator::Generate),
                            "self, quality_assessment, confidence, context",
                            "A new list of recommendations, each with a fresh id (`context` is not read). Never "
                            "suspends.");
  m.attr("__all__") = py::list(py::make_tuple("InMemoryRecommendationGenerator"));
}

}  // namespace qo::modules
