// quarlo.runtime.evaluation.types.enums: the eight string-valued enumerations of the evaluation
// framework. Each member is a str equal to its value text and prints as that text.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Creates the enumeration classes on the module from pairs of member name and value text, one
// MakeEnumClass call per class. The calls don't depend on each other, but the models module does
// depend on the result: while it binds, it looks up several members by name to use as field
// defaults. Renaming such a member therefore breaks the import of the records, while changing a
// value text changes what string comparisons and printed output see.
void BindRuntimeEvaluationTypesEnums(py::module_& m) {
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  m.doc() = "The enumerations of the evaluation framework: evaluation types and statuses, quality categories,\n"
            "metric kinds, recommendation kinds and priorities, and the escalation and human-review policies.";
  // AUTOMATIC is the default evaluation_type of the context, request and result records.
  MakeEnumClass(m, "EvaluationType",
                {{"GOAL", "goal"},
                 {"RESPONSE", "response"},
                 {"PLAN", "plan"},
                 {"WORKFLOW", "workflow"},
                 {"TOOL_RESULT", "tool_result"},
                 {"MEMORY_QUALITY", "memory_quality"},
                 {"KNOWLEDGE_QUALITY", "knowledge_quality"},
                 {"HUMAN_FEEDBACK", "human_feedback"},
                 {"AUTOMATIC", "automatic"}},
                EnumKind::kStr, "Which part of a run an evaluation judges.");
  // PENDING is the status a new result record starts with. Nothing here limits which state may
  // follow which.
  MakeEnumClass(m, "EvaluationStatus",
                {{"PENDING", "pending"},
                 {"RUNNING", "running"},
                 {"COMPLETED", "completed"},
                 {"FAILED", "failed"},
                 {"TIMEOUT", "timeout"},
                 {"CANCELLED", "cancelled"}},
                EnumKind::kStr, "The state of one evaluation.");
  // AVERAGE is the default verdict of a quality assessment and is also used by the C++ code that
  // builds results, so this name is needed in two places.
  MakeEnumClass(m, "QualityCategory",
                {{"EXCELLENT", "excellent"},
                 {"GOOD", "good"},
                 {"AVERAGE", "average"},
                 {"POOR", "poor"},
                 {"CRITICAL", "critical"}},
                EnumKind::kStr, "The quality verdict on a run, best first.");
  // CUSTOM is the default metric_type of a metric record, used when the caller names no kind.
  MakeEnumClass(m, "MetricType",
                {{"PRECISION", "precision"},
                 {"RECALL", "recall"},
                 {"SUCCESS_RATE", "success_rate"},
                 {"LATENCY", "latency"},
                 {"COST_EFFICIENCY", "cost_efficiency"},
                 {"TOKEN_EFFICIENCY", "token_efficiency"},
                 {"TOOL_EFFICIENCY", "tool_efficiency"},
                 {"RETRIEVAL_QUALITY", "retrieval_quality"},
                 {"CUSTOM", "custom"}},
                EnumKind::kStr, "The kind of a metric.");
  // IMPROVE is the default kind of a recommendation record.
  MakeEnumClass(m, "RecommendationType",
                {{"RETRY", "retry"},
                 {"ESCALATE", "escalate"},
                 {"HUMAN_REVIEW", "human_review"},
                 {"IMPROVE", "improve"},
                 {"MAINTAIN", "maintain"}},
                EnumKind::kStr, "The kind of follow-up an evaluation recommends.");
  // MEDIUM is the default priority. The text "critical" is also a QualityCategory value, so the
  // bare string doesn't show which of the two enumerations it came from.
  MakeEnumClass(m, "RecommendationPriority",
                {{"CRITICAL", "critical"}, {"HIGH", "high"}, {"MEDIUM", "medium"}, {"LOW", "low"}}, EnumKind::kStr,
                "The urgency of a recommendation, most urgent first.");
  // No record uses a member of this class as a default: the escalation_policy field of the
  // policies record starts as None. The same goes for human_review_policy and the class below.
  MakeEnumClass(m, "EscalationPolicy", {{"AUTO", "auto"}, {"MANUAL", "manual"}, {"NEVER", "never"}}, EnumKind::kStr,
                "How escalation of an evaluation is decided.");
  MakeEnumClass(m, "HumanReviewPolicy",
                {{"ALWAYS", "always"},
                 {"ON_FAILURE", "on_failure"},
                 {"ON_LOW_CONFIDENCE", "on_low_confidence"},
                 {"NEVER", "never"}},
                EnumKind::kStr, "When a person reviews an evaluation.");
}

}  // namespace qo::modules
