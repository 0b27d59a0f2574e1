// quarlo.runtime.evaluation.interfaces: the abstract contracts of the evaluation framework.
#include "quarlo/runtime/evaluation/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfaces(py::module_& m) {
  namespace kit = qo::mod::runtime::evaluation::kit;
  m.doc() = "The abstract contracts of evaluators, metrics, scorers, confidence assessors, recommendation\n"
            "generators and the evaluation runtime.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.confidence", {"ConfidenceAssessorInterface"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.evaluator", {"EvaluatorInterface"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.metric", {"MetricInterface"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.recommendation", {"RecommendationGeneratorInterface"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.runtime", {"EvaluationRuntimeInterface"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.interfaces.scorer", {"ScorerInterface"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
