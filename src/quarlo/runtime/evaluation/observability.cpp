// quarlo.runtime.evaluation.observability: EvaluationObservability, four counters of the evaluations
// that pass through the runtime facade.
#include "quarlo/runtime/evaluation/observability.hpp"

namespace qo::modules {

// Supplies the names and documentation for the shared counters, while the counting lives in the
// assessment module. The Python names given here are the ones callers use, so changing one changes
// the class's interface.
void BindRuntimeEvaluationObservability(py::module_& m) {
  // The template argument has to stay the same as in the Counters alias of observability.hpp,
  // through which Of reaches an instance's counters. The designated initializers have to follow
  // the order in which the struct declares its fields.
  qo::mod::runtime::assessment::BindCounters<qo::py::ImportName::kEvaluationStatus>(
      m, {
             .module_doc = "EvaluationObservability: counters of the evaluations that pass through the runtime facade.",
             .class_name = "EvaluationObservability",
             .class_doc =
                 "Four counters in process memory: evaluations running now, started, completed with status\n"
                 "COMPLETED and with status FAILED. Nothing is timed, logged or kept per execution or tenant.",
             .started = "on_evaluation_started",
             .started_type_arg = nullptr,
             .started_doc = "Counts a started evaluation (running and total).",
             .completed = "on_evaluation_completed",
             .completed_doc =
                 "Counts a completion: one fewer running (never below 0), and a success or failure by the result's "
                 "status.",
             .active_key = "active_evaluations",
             .total_key = "total_evaluations",
             .metrics_doc = "A new dictionary: active_evaluations, total_evaluations, success_count, failed_count.",
         });
}

}  // namespace qo::modules
