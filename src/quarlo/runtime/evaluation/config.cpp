// quarlo.runtime.evaluation.config: EvaluationConfig, the evaluation settings record offered to
// applications. Nothing in quarlo reads it.
#include "quarlo/runtime/assessment/name_list.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::evaluation::config {
namespace py = pybind11;

// Fields are Python objects, not C++ numbers or strings, so that a record gives back exactly what
// was put in: an int timeout of 30 stays an int.
struct EvaluationConfig {
  py::object enabled, default_strategy, max_evaluations, timeout, score_threshold, confidence_threshold,
      enabled_evaluators, enabled_strategies, enabled_metrics, metadata;
};

}  // namespace qo::mod::runtime::evaluation::config

namespace qo::modules {

void BindRuntimeEvaluationConfig(py::module_& m) {
  namespace config = qo::mod::runtime::evaluation::config;
  m.doc() = "The settings record of the evaluation framework, for applications (no component reads it).";
  // Every field has a default, so EvaluationConfig() works without arguments.
  qo::py::Record<config::EvaluationConfig>(
      m, "EvaluationConfig",
      "Evaluation settings: switch, default strategy, limits, thresholds, the enabled evaluators, strategies\n"
      "and metrics, and free metadata. Values are stored unchanged; every record gets its own lists.")
      .field("enabled", &config::EvaluationConfig::enabled, py::bool_(true))
      .field("default_strategy", &config::EvaluationConfig::default_strategy, py::str("rule_based"))
      .field("max_evaluations", &config::EvaluationConfig::max_evaluations, py::int_(10))
      .field("timeout", &config::EvaluationConfig::timeout, py::float_(30.0))
      .field("score_threshold", &config::EvaluationConfig::score_threshold, py::float_(0.5))
      .field("confidence_threshold", &config::EvaluationConfig::confidence_threshold, py::float_(0.7))
      .field("enabled_evaluators", &config::EvaluationConfig::enabled_evaluators, qo::py::Factory([] {
               // Built by a factory for each record: with one shared list, appending a name in one
               // configuration would change all the others. The names are those of the evaluator
               // submodules that quarlo.runtime.evaluation re-exports.
               return qo::mod::runtime::assessment::NameList({"goal", "response", "plan", "workflow", "tool_result", "memory_quality",
                                "knowledge_quality", "human_feedback", "automatic"});
             }))
      .field("enabled_strategies", &config::EvaluationConfig::enabled_strategies, qo::py::Factory([] {
               // Should include the value of default_strategy, "rule_based"; the two fields are
               // not compared with each other.
               return qo::mod::runtime::assessment::NameList({"rule_based", "metric_based", "ai_assisted", "human_in_loop", "composite"});
             }))
      .field("enabled_metrics", &config::EvaluationConfig::enabled_metrics, qo::py::Factory([] {
               // Plain names, not MetricType members, and not checked against any registry here.
               return qo::mod::runtime::assessment::NameList({"precision", "recall", "success_rate", "latency", "cost_efficiency",
                                "token_efficiency", "tool_efficiency", "retrieval_quality"});
             }))
      .field("metadata", &config::EvaluationConfig::metadata, qo::py::kNewDict);
  qo::py::SetRecordSignature(m.attr("EvaluationConfig"), 0);
  // Only the timeout and max_evaluations are examined. The thresholds, the name lists and the
  // metadata are not, so a score_threshold of 1.5 or an unknown evaluator name is stored without
  // complaint.
  qo::mod::time_checks::CheckTimesAfterInit<config::EvaluationConfig>(m, "EvaluationConfig", [](const config::EvaluationConfig& r) {
    // Called for the check alone: the number read is dropped, and the field keeps the object it
    // was given.
    qo::py::ReadTime(r.timeout, "EvaluationConfig timeout", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_evaluations, "EvaluationConfig max_evaluations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
}

}  // namespace qo::modules
