/*
 * Sorts scores into severities, maps severities to fixed texts and numbers, and turns a mean score
 * and a penalty into a bounded confidence adjustment. The functions share no mutable state.
 */
#include "lib/reflection/heuristics.hpp"

#include <algorithm>

namespace qo::reflection {

namespace {
// Indexed by Severity in both directions, so the order must follow the enumeration.
constexpr const char* kSeverityValues[kSeverityCount] = {"critical", "high", "medium", "low", "info"};
}  // namespace

Severity SeverityFromValue(std::string_view value) {
  for (std::size_t i = 0; i < kSeverityCount; ++i) {
    if (value == kSeverityValues[i]) return static_cast<Severity>(i);
  }
  return Severity::kUnknown;
}

const char* SeverityValue(Severity s) {
  // kUnknown has no table entry and must be caught before the index.
  return s == Severity::kUnknown ? "" : kSeverityValues[static_cast<std::size_t>(s)];
}

Severity ClassifyScore(double score) {
  if (score <= 0.2) return Severity::kCritical;
  if (score <= 0.5) return Severity::kHigh;
  if (score <= 0.7) return Severity::kMedium;
  if (score <= 0.9) return Severity::kLow;
  return Severity::kInfo;  // above 0.9, or NaN (every comparison false)
}

const char* PriorityValue(Severity s) {
  switch (s) {
    case Severity::kCritical: return "critical";
    case Severity::kHigh: return "high";
    case Severity::kLow:
    case Severity::kInfo: return "low";
    default: return "medium";
  }
}

double EstimatedImpact(Severity s) {
  switch (s) {
    case Severity::kCritical: return 0.9;
    case Severity::kHigh: return 0.7;
    case Severity::kLow: return 0.3;
    case Severity::kInfo: return 0.1;
    default: return 0.5;
  }
}

double SeverityWeight(Severity s) {
  switch (s) {
    case Severity::kCritical: return 0.4;
    case Severity::kHigh: return 0.3;
    case Severity::kMedium: return 0.2;
    case Severity::kInfo: return 0.05;
    // Covers both kLow and kUnknown.
    default: return 0.1;
  }
}

// Four results summing to 3.2 with penalty 0.4 give (0.8 - 0.5) * 0.5 - 0.2 = -0.05. Issues
// without results start from -0.25, as the mean is then 0.
double ConfidenceAdjustment(std::size_t results, double score_sum, std::size_t issues, double penalty) {
  if (results == 0 && issues == 0) return 0.0;
  double avg = results == 0 ? 0.0 : score_sum / static_cast<double>(results);
  double capped = std::min(penalty, 0.8);
  double adjustment = (avg - 0.5) * 0.5 - capped * 0.5;
  return std::max(-1.0, std::min(1.0, adjustment));
}

}  // namespace qo::reflection
