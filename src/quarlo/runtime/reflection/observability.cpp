// quarlo.runtime.reflection.observability: ReflectionObservability, four counters of the reflections
// that pass through the runtime facade.
#include "quarlo/runtime/reflection/observability.hpp"

namespace qo::modules {

// Binds the counters class of the reflection facade from the template shared with the assessment
// package; the code here supplies only names and doc texts. A start raises the running and total
// counts, and a completion lowers the running count and adds a success or failure. With one
// reflection running, a second completion leaves the running count at 0 and not -1.
void BindRuntimeReflectionObservability(py::module_& m) {
  // The template argument names the status enum used to judge completions. It is the same argument
  // as in the Counters alias of the matching header and has to change together with it.
  qo::mod::runtime::assessment::BindCounters<qo::py::ImportName::kReflectionStatus>(
      m, {
             .module_doc = "ReflectionObservability: counters of the reflections that pass through the runtime facade.",
             .class_name = "ReflectionObservability",
             .class_doc =
                 "Four counters in process memory: reflections running now, started, completed with status\n"
                 "COMPLETED and with status FAILED. Nothing is timed, logged or kept per execution or tenant.",
             .started = "on_reflection_started",
             .started_type_arg = "reflection_type",
             .started_doc = "Counts a started reflection (running and total).",
             .completed = "on_reflection_completed",
             .completed_doc =
                 "Counts a completion: one fewer running (never below 0), and a success or failure by the result's "
                 "status.",
             .active_key = "active_reflections",
             .total_key = "total_reflections",
             .metrics_doc = "A new dictionary: active_reflections, total_reflections, success_count, failed_count.",
         });
}

}  // namespace qo::modules
