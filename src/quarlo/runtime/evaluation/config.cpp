// quarlo.runtime.evaluation.config: EvaluationConfig, the evaluation settings record offered to
// applications. Nothing in quarlo reads it.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::config {
namespace py = pybind11;

struct EvaluationConfig {
  py::object enabled, default_strategy, max_evaluations, timeout, score_threshold, confidence_threshold,
      enabled_evaluators, enabled_strategies, enabled_metrics, metadata;
};

namespace {

py::list Names(std::initializer_list<const char*> names) {
  py::list out;
  for (const char* n : names) out.append(py::str(n));
  return out;
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::config

namespace qo::modules {

void BindRuntimeEvaluationConfig(py::module_& m) {
  namespace C = qo::mod::runtime::evaluation::config;
  m.doc() = "The settings record of the evaluation framework, for applications (no component reads it).";
  qo::py::Record<C::EvaluationConfig>(
      m, "EvaluationConfig",
      "Evaluation settings: switch, default strategy, limits, thresholds, the enabled evaluators, strategies\n"
      "and metrics, and free metadata. Values are stored unchanged; every record gets its own lists.")
      .field("enabled", &C::EvaluationConfig::enabled, py::bool_(true))
      .field("default_strategy", &C::EvaluationConfig::default_strategy, py::str("rule_based"))
      .field("max_evaluations", &C::EvaluationConfig::max_evaluations, py::int_(10))
      .field("timeout", &C::EvaluationConfig::timeout, py::float_(30.0))
      .field("score_threshold", &C::EvaluationConfig::score_threshold, py::float_(0.5))
      .field("confidence_threshold", &C::EvaluationConfig::confidence_threshold, py::float_(0.7))
      .field("enabled_evaluators", &C::EvaluationConfig::enabled_evaluators, qo::py::Factory([] {
               return C::Names({"goal", "response", "plan", "workflow", "tool_result", "memory_quality",
                                "knowledge_quality", "human_feedback", "automatic"});
             }))
      .field("enabled_strategies", &C::EvaluationConfig::enabled_strategies, qo::py::Factory([] {
               return C::Names({"rule_based", "metric_based", "ai_assisted", "human_in_loop", "composite"});
             }))
      .field("enabled_metrics", &C::EvaluationConfig::enabled_metrics, qo::py::Factory([] {
               return C::Names({"precision", "recall", "success_rate", "latency", "cost_efficiency",
                                "token_efficiency", "tool_efficiency", "retrieval_quality"});
             }))
      .field("metadata", &C::EvaluationConfig::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationConfig"), 0);
}

}  // namespace qo::modules
