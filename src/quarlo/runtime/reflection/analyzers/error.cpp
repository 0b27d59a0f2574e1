// quarlo.runtime.reflection.analyzers.error: ErrorAnalyzer, which judges whether the run reported
// an error or did not succeed.
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

namespace qo::mod::runtime::reflection::analyzers {
namespace {

pybind11::object AnalyzeError(pybind11::handle name, pybind11::handle context) {
  namespace py = pybind11;
  py::handle reflection_type;
  py::object keep_type;
  // keep_type outlives the borrowed handle and so covers its use in NewResult at the end.
  reflection_type = views::ContextView().Borrow(context, views::ctx::kReflectionType, keep_type);
  // Runs before any field is read, so a None execution result raises TypeError here and no record
  // is built.
  py::object execution = rules::Execution(context, "ErrorAnalyzer");
  qo::py::FieldReader fields(views::ExecutionView(), execution);
  py::list findings;
  Py_ssize_t count = 0;
  py::handle error = fields[views::exec::kError];
  // None and an empty error text both count as no error. This check and the success check are
  // independent, so an error on a successful run still counts one issue.
  if (qo::py::Truthy(error)) {
    findings.append(py::str("Execution error: ") + py::str(views::Text(error)));
    ++count;
  }
  if (!qo::py::Truthy(fields[views::exec::kSuccess])) {
    findings.append(py::str("Execution did not succeed"));
    ++count;
  }
  // The score has two steps and does not fall with the count: error "boom" with success false
  // gives two findings, a count of 2 and 0.3, the same score as one issue alone.
  return rules::NewResult(name, reflection_type, std::move(findings), count, count == 0 ? 1.0 : 0.3);
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::analyzers

namespace qo::modules {

void BindRuntimeReflectionAnalyzersError(py::module_& m) {
  namespace analyzers = qo::mod::runtime::reflection::analyzers;
  m.doc() = "ErrorAnalyzer: judges whether the run reported an error or did not succeed.";
  // The tag 4 must differ from the other analyzers' numbers, because it alone makes AnalyzerTag<4>
  // a separate C++ type.
  analyzers::rules::BindAnalyzer<4>(
      m, "ErrorAnalyzer",
      "Judges the execution result: a non-empty error gives \"Execution error: <error>\", success false gives\n"
      "\"Execution did not succeed\"; each counts one issue. Score 1.0 without issues, otherwise 0.3.\n"
      "A context whose execution_result is None is refused with TypeError.",
      "error", {"ERROR", "FINAL"}, &analyzers::AnalyzeError, "A new AnalysisResult for `context`. Never suspends.");
}

}  // namespace qo::modules
