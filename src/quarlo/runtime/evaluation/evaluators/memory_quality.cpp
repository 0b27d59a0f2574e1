// quarlo.runtime.evaluation.evaluators.memory_quality: MemoryQualityEvaluator, which scores the
// recorded memory operations.
#include "quarlo/runtime/evaluation/evaluators/evaluator_scores.hpp"

namespace qo::mod::runtime::evaluation::evaluators {
namespace {

// Scoring is done by the shared EvaluateSuccess, which this table tells what to read and how to
// label the result. The entries are matched by position and most are plain strings, so two swapped
// names would still compile. "memory_metrics" stands here twice on purpose: once as the attribute
// read and once as the score's name.
const scores::SuccessSpec kMemory = {"memory_context", "memory_operations", "memory_results", "memory_metrics",
                                  "memory_operation_success", 0.8, " memory operations succeeded",
                                  "memory_metrics", "Memory metrics: "};

// With 4 results of which one has "success" false, the success score is 3 / 4 = 0.75.
pybind11::object EvaluateMemory(pybind11::handle context) { return scores::EvaluateSuccess(kMemory, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::evaluators

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsMemoryQuality(py::module_& m) {
  namespace evaluators = qo::mod::runtime::evaluation::evaluators;
  m.doc() = "MemoryQualityEvaluator: scores the success of the recorded memory operations and their indicators.";
  // The number picks a separate instantiation of BindEvaluator; the evaluators bound here each use
  // a different one.
  evaluators::scores::BindEvaluator<4>(
      m, "MemoryQualityEvaluator",
      "Scores the context's memory_context: memory_operation_success (the share of memory_results whose\n"
      "\"success\" is true, a missing key counting as success; 0.0 without results) and memory_metrics (the mean\n"
      "of the numeric indicators over all entries, capped at 1.0; only for non-empty memory_metrics).\n"
      "No memory_context: no scores.",
      "memory_quality", {"MEMORY_QUALITY"}, &evaluators::EvaluateMemory,
      "Zero, one or two EvaluationScore records. Never suspends.");
}

}  // namespace qo::modules
