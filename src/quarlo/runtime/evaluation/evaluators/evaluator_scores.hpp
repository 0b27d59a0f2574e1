// What the evaluators share: the score record they build, the metrics quality of an indicator
// mapping, Python's text forms of numbers, and the binding of a stateless evaluator class.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include <initializer_list>
#include <string>

#include "bridge/bridge.hpp"
#include "quarlo/runtime/assessment/stateless_component.hpp"

namespace qo::mod::runtime::evaluation::evaluators::scores {
namespace py = pybind11;

// A new EvaluationScore with a fresh version-4 UUID as score_id, an empty metadata mapping and the
// given fields.
py::object NewScore(const char* metric_name, double score, double weight, double normalized, double confidence,
                    py::handle reasoning);
py::object NewScore(const char* metric_name, double score, double weight, double normalized, double confidence,
                    const std::string& reasoning);

// The number of entries of a mapping (len()).
Py_ssize_t Length(py::handle obj);

// The mean of the numeric values (int, float and bool, each as a double, added with Neumaier
// compensation) over all `n` entries of a non-empty mapping, capped at 1.0 (a NaN mean stays NaN).
double MetricsQuality(py::handle mapping, Py_ssize_t n);

// repr() of a double: its shortest round-trip text ("1.0", "0.85", "1e-05", "inf").
std::string FloatText(double value);

// float(value) by Python's rules (str parsed, bool as 0/1, TypeError or ValueError otherwise).
double ToFloat(py::handle value);

// `value > 0` by Python's rules (TypeError for a value that does not compare with 0).
bool Positive(py::handle value);

// min(value, 1.0) by Python's rules: 1.0 only when strictly smaller (NaN stays NaN).
inline double CapAtOne(double value) { return 1.0 < value ? 1.0 : value; }

// What both execution evaluators read of the context: its execution_result and that result's success.
struct ExecutionFacts {
  py::object result;
  bool success;
};
ExecutionFacts ReadExecution(py::handle context);

// The latency score 1 - duration_ms / 30000 floored at 0 and its reasoning "Execution duration: <ms>ms"
// (duration rounded half to even); false when the duration is not positive.
bool LatencyScore(py::handle result, double* score, std::string* reasoning);

// The plan and response evaluators: one algorithm over the fields and texts of a ContentSpec.
struct ContentSpec {
  const char* area;             // field of the context: "plan_context"
  const char* text;             // "plan_content"
  const char* quality;          // "plan_quality"
  const char* metrics;          // "plan_metrics"
  double reference_length;      // 500
  double completeness_weight;   // 0.6
  const char* completeness_name, *length_prefix;  // "plan_completeness", "Plan content length: "
  const char* quality_name, *quality_prefix;      // "plan_quality", "Reported plan quality: "
  const char* metrics_name, *metrics_prefix;      // "plan_metrics", "Plan metrics: "
};
py::object EvaluateContent(const ContentSpec& spec, py::handle context);

// The memory quality and tool result evaluators: one algorithm over the fields and texts of a
// SuccessSpec.
struct SuccessSpec {
  const char* area;            // "memory_context"
  const char* operations;      // "memory_operations"
  const char* results;         // "memory_results"
  const char* metrics;         // "memory_metrics"
  const char* success_name;    // "memory_operation_success"
  double success_confidence;   // 0.8
  const char* success_suffix;  // " memory operations succeeded"
  const char* metrics_name, *metrics_prefix;  // "memory_metrics", "Memory metrics: "
};
py::object EvaluateSuccess(const SuccessSpec& spec, py::handle context);

// The EvaluationType members named (member names), in order.
std::vector<py::object> Types(std::initializer_list<const char*> names);

// Binds a stateless evaluator class (assessment/stateless_component.hpp) whose
// `async def evaluate(self, context)` calls `evaluate`.
template <int Tag>
struct EvaluatorTag {};

inline constexpr assessment::ComponentTexts kEvaluatorTexts{
    .init_doc = "A stateless evaluator.",
    .name_doc = "The evaluator's fixed name.",
    .types_doc = "The EvaluationType members this evaluator serves; a new list on every read.",
    .method = "evaluate",
};

template <int Tag>
void BindEvaluator(py::module_& m, const char* cls_name, const char* doc, const char* name,
                   std::initializer_list<const char*> types, py::object (*evaluate)(py::handle context),
                   const char* evaluate_doc) {
  assessment::BindStateless<EvaluatorTag<Tag>>(
      m, cls_name, doc, name, Types(types), kEvaluatorTexts,
      [evaluate](py::handle, py::handle context) { return evaluate(context); }, evaluate_doc);
}

}  // namespace qo::mod::runtime::evaluation::evaluators::scores
