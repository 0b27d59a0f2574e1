// quarlo.runtime.evaluation.report.generator: InMemoryReportGenerator, an EvaluationReport with a
// one-line summary from the parts of a finished evaluation.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "lib/evaluation/format.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::mod::runtime::evaluation::report::generator {
namespace py = pybind11;

// Builds a report record from the parts of a finished evaluation. Generate formats score, category
// and confidence into one line, adds the number of recommendations when there are any, and passes
// the parts on to the record unchanged. The struct has no members and only gives pybind11 a type
// to bind.
struct Generator {};

// A score as float() reads a number (a bool 0 or 1, NaN kept); text and None refused, naming `what`.
double AsDouble(py::handle value, const char* what) {
  // Exact floats take the short way; ints, bools and float subclasses go through the general
  // reader.
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

py::object Generate(py::handle, py::handle scores, py::handle quality_assessment, py::handle confidence,
                    py::handle recommendations, py::handle) {
  static PyObject* const kValue = qo::py::Name("value");
  py::object category = qo::py::Attr(quality_assessment, "quality_category");
  // Takes the category's `value` when it has one, else the category itself, so an enumeration
  // member with value "good" and the plain text "good" read the same in the summary.
  py::object category_text = py::str(qo::py::AttrOr(category, kValue, category));
  // A score of 0.876, category "good" and confidence 0.5 give "Overall score: 0.88; Quality: good;
  // Confidence: 0.50".
  py::object summary = py::str("Overall score: " +
                               qo::evaluation::FixedText(AsDouble(qo::py::Attr(quality_assessment, "quality_score"), "quality_score"), 2) +
                               "; Quality: ") +
                       category_text +
                       py::str("; Confidence: " + qo::evaluation::FixedText(AsDouble(confidence, "confidence"), 2));
  // Needs an object with a length: a list or tuple works, while None or a Python generator raises
  // here, before any report exists.
  Py_ssize_t n = PyObject_Length(recommendations.ptr());
  if (n < 0) throw py::error_already_set();
  // Two recommendations append "; 2 recommendation(s)"; an empty list leaves the line without this
  // part.
  if (n > 0) summary = summary + py::str("; " + std::to_string(n) + " recommendation(s)");
  // Positional arguments, so their order must follow the record's constructor.
  return qo::py::Imported(qo::py::ImportName::kEvaluationReport)(py::str(qo::telemetry::NewUuid4()), summary, scores,
                                                                quality_assessment, confidence, recommendations);
}

}  // namespace qo::mod::runtime::evaluation::report::generator

namespace qo::modules {

void BindRuntimeEvaluationReportGenerator(py::module_& m) {
  namespace generator = qo::mod::runtime::evaluation::report::generator;
  m.doc() = "InMemoryReportGenerator: an EvaluationReport with a one-line summary.";
  py::class_<generator::Generator> cls(
      m, "InMemoryReportGenerator",
      "Builds an EvaluationReport from an evaluation's scores, quality assessment, confidence and\n"
      "recommendations (held as given, not copied), with a fresh report_id and the summary\n"
      "\"Overall score: <0.00>; Quality: <category>; Confidence: <0.00>[; <n> recommendation(s)]\". Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless generator.");
  qo::py::DefAsyncImmediate(cls, "generate", qo::py::MakeFast("generate", &generator::Generate),
                            "self, scores, quality_assessment, confidence, recommendations, context",
                            "The EvaluationReport (`context` is not read). Never suspends.");
  m.attr("__all__") = py::list(py::make_tuple("InMemoryReportGenerator"));
}

}  // namespace qo::modules
