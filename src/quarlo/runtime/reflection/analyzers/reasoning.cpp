// quarlo.runtime.reflection.analyzers.reasoning: ReasoningAnalyzer, which judges whether the run
// succeeded and produced any output.
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

namespace qo::mod::runtime::reflection::analyzers {
namespace {

// Reads the execution result directly instead of going through AnalyzeSubContext, because its two
// tests concern the run itself and not a list of sub-context results.
pybind11::object AnalyzeReasoning(pybind11::handle name, pybind11::handle context) {
  namespace py = pybind11;
  // Keeps the object behind the borrowed reflection type alive until NewResult has used it, so it
  // must stay in scope for the whole function.
  py::object keep_type;
  py::handle reflection_type = views::ContextView().Borrow(context, views::ctx::kReflectionType, keep_type);
  // A None execution result ends the call here with TypeError, before any field is read.
  py::object execution = rules::Execution(context, "ReasoningAnalyzer");
  qo::py::FieldReader fields(views::ExecutionView(), execution);
  // The em dash (U+2014) with a blank on each side, in UTF-8.
  static PyObject* failed = py::str("Execution failed \xe2\x80\x94 reasoning may have led to error").release().ptr();
  // Released on purpose: the static pointer owns its reference for the life of the process, so the
  // text is built once and no destructor touches Python at exit.
  static PyObject* empty = py::str("Empty output \xe2\x80\x94 reasoning produced no results").release().ptr();
  py::list findings;
  Py_ssize_t count = 0;
  // Tests truth and not identity with False, so None or 0 counts as a failure too.
  if (!qo::py::Truthy(fields[views::exec::kSuccess])) {
    findings.append(py::handle(failed));
    ++count;
  }
  // Independent of the test above: a failed run without output gets both findings, the failure
  // first. Empty strings, empty containers and None count as empty.
  if (!qo::py::Truthy(fields[views::exec::kOutput])) {
    findings.append(py::handle(empty));
    ++count;
  }
  // The count can only be 0, 1 or 2, which gives 1.0, 0.7 or 0.4, so this score cannot fall below
  // zero.
  return rules::NewResult(name, reflection_type, std::move(findings), count, 1.0 - 0.3 * static_cast<double>(count));
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::analyzers

namespace qo::modules {

void BindRuntimeReflectionAnalyzersReasoning(py::module_& m) {
  namespace analyzers = qo::mod::runtime::reflection::analyzers;
  m.doc() = "ReasoningAnalyzer: judges whether the run succeeded and produced any output.";
  analyzers::rules::BindAnalyzer<0>(
      m, "ReasoningAnalyzer",
      "Judges the execution result: success false and an empty output each give a finding and count one\n"
      "issue. Score 1.0 - 0.3 * issues. A context whose execution_result is None is refused with TypeError.",
      "reasoning", {"SELF", "CHAIN"}, &analyzers::AnalyzeReasoning, "A new AnalysisResult for `context`. Never suspends.");
}

}  // namespace qo::modules
