// quarlo.runtime.evaluation.interfaces: the abstract contracts of the evaluation framework.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Passes one list through every ReExport call and assigns it to `__all__` last, when no more names
// can join it. The class name in a call has to match the one the named submodule's binder gives to
// MakeAbstractClass.
void BindRuntimeEvaluationInterfaces(py::module_& m) {
  m.doc() = "The abstract contracts of evaluators, metrics, scorers, confidence assessors, recommendation\n"
            "generators and the evaluation runtime.";
  py::list all;
  // The dotted path is plain text, so a renamed submodule shows up at import time, not at build
  // time.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.confidence", {"ConfidenceAssessorInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.evaluator", {"EvaluatorInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.metric", {"MetricInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.recommendation", {"RecommendationGeneratorInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.runtime", {"EvaluationRuntimeInterface"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.scorer", {"ScorerInterface"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
