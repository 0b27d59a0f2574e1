// quarlo.runtime.reflection.types.enums: the six string-valued enumerations of heuristic
// reflection. Each member is a str equal to its value text and prints as that text.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the enumeration classes, each with one MakeEnumClass call that takes pairs of member name
// and value text. This binder keeps no C++ counterpart of the members: the strategies' shared code
// gets ReflectionType as an imported Python object and iterates it.
void BindRuntimeReflectionTypesEnums(py::module_& m) {
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  m.doc() = "The enumerations of heuristic reflection: reflection types and statuses, issue types and\n"
            "severities, improvement types and priorities.";
  // The order here is visible outside: AllReflectionTypes iterates the class, so each strategy's
  // `supported_types` lists the members this way. The texts matter too, since a rule's "type" is
  // compared with them; changing "multi_step" would stop rules that use it from matching.
  MakeEnumClass(m, "ReflectionType",
                {{"SELF", "self"},
                 {"INTERMEDIATE", "intermediate"},
                 {"FINAL", "final"},
                 {"ERROR", "error"},
                 {"TOOL", "tool"},
                 {"KNOWLEDGE", "knowledge"},
                 {"MEMORY", "memory"},
                 {"CHAIN", "chain"},
                 {"MULTI_STEP", "multi_step"}},
                EnumKind::kStr, "The kind of reflection asked for; it chooses the analyzers that run.");
  // TIMEOUT and CANCELLED are members of their own, so a comparison with FAILED alone does not
  // cover them.
  MakeEnumClass(m, "ReflectionStatus",
                {{"PENDING", "pending"},
                 {"RUNNING", "running"},
                 {"COMPLETED", "completed"},
                 {"FAILED", "failed"},
                 {"TIMEOUT", "timeout"},
                 {"CANCELLED", "cancelled"}},
                EnumKind::kStr, "The state of a reflection result.");
  // Five texts, among them "quality" and "efficiency", also occur in ImprovementType. As members
  // are strs, equality can't tell IssueType.QUALITY from ImprovementType.QUALITY; only the class
  // can.
  MakeEnumClass(m, "IssueType",
                {{"REASONING", "reasoning"},
                 {"TOOL_USAGE", "tool_usage"},
                 {"KNOWLEDGE_USAGE", "knowledge_usage"},
                 {"MEMORY_USAGE", "memory_usage"},
                 {"ERROR_HANDLING", "error_handling"},
                 {"EFFICIENCY", "efficiency"},
                 {"QUALITY", "quality"},
                 {"CONSISTENCY", "consistency"}},
                EnumKind::kStr, "What an issue concerns.");
  // Comparing members with < goes by text, not by gravity: sorted that way they run critical,
  // high, info, low, medium. Ranking has to use the declaration order.
  MakeEnumClass(m, "IssueSeverity",
                {{"CRITICAL", "critical"}, {"HIGH", "high"}, {"MEDIUM", "medium"}, {"LOW", "low"}, {"INFO", "info"}},
                EnumKind::kStr, "How grave an issue is, gravest first.");
  MakeEnumClass(m, "ImprovementType",
                {{"REASONING", "reasoning"},
                 {"TOOL_SELECTION", "tool_selection"},
                 {"KNOWLEDGE_RETRIEVAL", "knowledge_retrieval"},
                 {"MEMORY_USAGE", "memory_usage"},
                 {"ERROR_HANDLING", "error_handling"},
                 {"EFFICIENCY", "efficiency"},
                 {"QUALITY", "quality"}},
                EnumKind::kStr, "What a proposed improvement changes.");
  // The four texts equal those of the IssueSeverity members of the same names, but "info" has no
  // counterpart here, so a severity can't be turned into a priority by its text in every case.
  MakeEnumClass(m, "ImprovementPriority",
                {{"CRITICAL", "critical"}, {"HIGH", "high"}, {"MEDIUM", "medium"}, {"LOW", "low"}}, EnumKind::kStr,
                "How urgent a proposed improvement is, most urgent first.");
}

}  // namespace qo::modules
