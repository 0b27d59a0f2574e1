// quarlo.runtime.reflection.confidence.calculator: InMemoryConfidenceCalculator, which condenses
// the scores and severities of one reflection into a confidence adjustment.
#include "quarlo/runtime/reflection/types/views.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"

namespace qo::mod::runtime::reflection::confidence {
namespace {

namespace py = pybind11;
namespace views = qo::mod::runtime::reflection::views;

// Takes the short way for an exact Python float, the usual kind of score. Ints, float subclasses
// and other values go through ReadNumber, which is given the label "analysis score".
double ToDouble(py::handle value) {
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, "analysis score", qo::py::kAsReal);
}

double Calculate(py::handle analysis_results, py::handle issues) {
  std::size_t results = 0;
  double sum = 0.0;
  const qo::py::RecordView& analysis = views::AnalysisView();
  for (py::handle result : py::iter(analysis_results)) {
    // Owns whatever Borrow has to keep alive for the returned handle; declared inside the loop, it
    // lets go after each result.
    py::object keep;
    sum += ToDouble(analysis.Borrow(result, views::analysis::kScore, keep));
    // Counted by hand because the argument may be any iterable, including one without a length.
    ++results;
  }
  std::size_t count = 0;
  double penalty = 0.0;
  const qo::py::RecordView& issue_view = views::IssueView();
  for (py::handle issue : py::iter(issues)) {
    py::object keep;
    // The plain sum is passed on uncapped; the limit of 0.8 belongs to the formula. Three critical
    // issues arrive there as 1.2.
    penalty += qo::reflection::SeverityWeight(views::SeverityOf(issue_view.Borrow(issue, views::issue::kSeverity, keep)));
    ++count;
  }
  return qo::reflection::ConfidenceAdjustment(results, sum, count, penalty);
}

// Empty on purpose: it exists so that pybind11 has a C++ type to bind the Python class to.
struct Calculator {};

}  // namespace
}  // namespace qo::mod::runtime::reflection::confidence

namespace qo::modules {

void BindRuntimeReflectionConfidenceCalculator(py::module_& m) {
  namespace confidence = qo::mod::runtime::reflection::confidence;
  m.doc() = "InMemoryConfidenceCalculator: condenses one reflection into a confidence adjustment.";
  // Loads the enums first, since IssueSeverity is looked up further down to build the weight
  // table.
  qo::py::ImportModule("quarlo.runtime.reflection.types.enums");
  py::class_<confidence::Calculator> cls(
      m, "InMemoryConfidenceCalculator",
      "The adjustment (mean score - 0.5) * 0.5 - min(sum of severity weights, 0.8) * 0.5, clamped to\n"
      "[-1.0, 1.0]; 0.0 with neither results nor issues, and a mean of 0.0 with issues but no results.\n"
      "Weights: critical 0.4, high 0.3, medium 0.2, low 0.1, info 0.05, any other severity 0.1. Holds no state.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless confidence calculator.");
  py::dict weights;
  py::handle severity = qo::py::Imported(qo::py::ImportName::kIssueSeverity);
  weights[severity.attr("CRITICAL")] = 0.4;
  weights[severity.attr("HIGH")] = 0.3;
  weights[severity.attr("MEDIUM")] = 0.2;
  weights[severity.attr("LOW")] = 0.1;
  weights[severity.attr("INFO")] = 0.05;
  // Calculate takes its weights from SeverityWeight and does not read this dictionary, so the two
  // must be kept equal when a weight changes.
  cls.attr("SEVERITY_WEIGHTS") = weights;
  qo::py::DefAsyncImmediate(
      cls, "calculate",
      qo::py::MakeFast("calculate",
                       [](py::handle, py::handle results, py::handle issues, py::handle) {
                         return confidence::Calculate(results, issues);
                       }),
      "self, analysis_results, issues, context",
      "The confidence adjustment, from -1.0 to 1.0 (the context is not read). Never suspends.");
}

}  // namespace qo::modules
