// Fast field access to the reflection records for the analysis modules, and the enumeration
// members they hand out. Each accessor imports quarlo.runtime.reflection.types.models (or .enums)
// on first use and keeps its view for the process.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_view.hpp"
#include "lib/reflection/heuristics.hpp"
#include "quarlo/runtime/reflection/types/models.hpp"

namespace qo::mod::runtime::reflection::views {
namespace py = pybind11;

// Field indexes, in declared order.
namespace ctx {
enum : std::size_t { kExecutionId, kExecutionResult, kReflectionType, kGoal, kAgent, kTool, kKnowledge, kMemory, kMetadata };
}
namespace exec {
enum : std::size_t { kOutput, kSuccess, kError, kDurationMs, kMetadata };
}
namespace analysis {
enum : std::size_t { kAnalyzerName, kReflectionType, kFindings, kIssuesFound, kScore, kMetadata };
}
namespace issue {
enum : std::size_t { kIssueId, kIssueType, kSeverity, kCategory, kDescription, kEvidence, kRecommendation, kMetadata };
}
namespace request {
enum : std::size_t { kExecutionId, kExecutionResult, kReflectionType, kContext, kStrategy, kPolicies, kTimeout, kMetadata };
}

const qo::py::RecordView& ContextView();
const qo::py::RecordView& ExecutionView();
const qo::py::RecordView& AnalysisView();
const qo::py::RecordView& IssueView();
const qo::py::RecordView& RequestView();
// One view per sub-context record, by the field index of the context (ctx::kTool, ...).
const qo::py::RecordView& SubContextView(std::size_t field);

// The enumeration members, borrowed (kept alive by their classes).
py::object IssueTypeMember(const char* name);          // "QUALITY"
py::object ImprovementTypeMember(const char* name);    // "TOOL_SELECTION"
py::handle SeverityMember(qo::reflection::Severity s);  // REQUIRES: a known severity
py::handle PriorityMember(const char* value);           // "low"
py::handle ReflectionTypeClass();

// The severity named by a value (a member or its text); kUnknown for anything else.
qo::reflection::Severity SeverityOf(py::handle value);

// str(value): the object itself when it is exactly a str.
py::object Text(py::handle value);

// A new ReflectionContext with every field given, by reference.
py::object NewContext(py::handle execution_id, py::handle execution_result, py::handle reflection_type,
                      py::handle goal, py::handle agent, py::handle tool, py::handle knowledge, py::handle memory,
                      py::handle metadata);

// The reflection type given as a ReflectionType member or its value text, as the member
// (ValueError for any other value, as the enumeration itself raises).
py::object ToReflectionType(py::handle value);

// A new dict copied from the context metadata `metadata`; TypeError naming `what` when it is not a
// dict.
py::dict CopyMetadata(py::handle metadata, const char* what);

}  // namespace qo::mod::runtime::reflection::views
