// The fixed rules of heuristic reflection that work on plain numbers: the severity class of an
// analysis score, the priority and estimated impact of an improvement for a severity, the weight
// of a severity in the confidence adjustment, and the adjustment itself.
//
// Concurrency: pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qo::reflection {

// The severities in declaration order, gravest first; kUnknown for a value outside the enumeration.
enum class Severity { kCritical = 0, kHigh, kMedium, kLow, kInfo, kUnknown };
inline constexpr std::size_t kSeverityCount = 5;

// The severity named by its value text ("critical", ...), or kUnknown.
Severity SeverityFromValue(std::string_view value);

// The value text of a known severity.
const char* SeverityValue(Severity s);

// The severity of an analysis score: 0.2 or less critical, up to 0.5 high, up to 0.7 medium, up to
// 0.9 low, above 0.9 (or NaN) info. Each upper bound is inclusive.
Severity ClassifyScore(double score);

// The improvement priority of a severity, as its value text: info becomes "low", unknown "medium".
const char* PriorityValue(Severity s);

// The estimated impact of an improvement for a severity: 0.9, 0.7, 0.5, 0.3, 0.1; unknown 0.5.
double EstimatedImpact(Severity s);

// The weight of a severity in the confidence penalty: 0.4, 0.3, 0.2, 0.1, 0.05; unknown 0.1.
double SeverityWeight(Severity s);

// The confidence adjustment: 0.0 when there are neither results nor issues; otherwise
// (mean - 0.5) * 0.5 - min(penalty, 0.8) * 0.5, clamped to [-1.0, 1.0]. `mean` is 0.0 when there
// are no results.
double ConfidenceAdjustment(std::size_t results, double score_sum, std::size_t issues, double penalty);

}  // namespace qo::reflection
