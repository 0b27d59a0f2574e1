// quarlo.organization.types.enums: the organization's seven string enumerations.
#include "quarlo/organization/types/enums.hpp"

namespace qo::modules {

// Creates seven string enumerations in two ways. Five are built from pairs of member name and text
// and exist only as Python classes. The other two are built from triples that also tie each member
// to a C++ enumerator, which lets the models module convert an enumerator into the Python member
// it uses as a default.
void BindOrganizationTypesEnums(py::module_& m) {
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  m.doc() = "String enumerations of the multi-agent organization: members equal and hash as their text.";
  // In each pair the Python member name comes first and its text second: AgentStatus.ACTIVE equals
  // "active".
  MakeEnumClass(m, "AgentStatus",
                {{"ACTIVE", "active"}, {"INACTIVE", "inactive"}, {"HEALTHY", "healthy"}, {"UNHEALTHY", "unhealthy"},
                 {"DEGRADED", "degraded"}, {"UNKNOWN", "unknown"}},
                EnumKind::kStr, "The status of an agent known to the organization.");
  using qo::mod::organization::DelegationStatus;
  using qo::mod::organization::RoutingStrategy;
  // Each enumerator in the header needs a row here, six for six at present; one without a row
  // would have no Python member to convert to.
  qo::py::Enum<RoutingStrategy>(m, "RoutingStrategy",
                {{RoutingStrategy::kCapabilityMatch, "CAPABILITY_MATCH", "capability_match"},
                 {RoutingStrategy::kPriority, "PRIORITY", "priority"}, {RoutingStrategy::kHealth, "HEALTH", "health"},
                 {RoutingStrategy::kCost, "COST", "cost"}, {RoutingStrategy::kLatency, "LATENCY", "latency"},
                 {RoutingStrategy::kComposite, "COMPOSITE", "composite"}},
                EnumKind::kStr, "The name of a strategy by which the capability router scores candidates.");
  // The models module looks SINGLE up by this name as a configuration default, so renaming it
  // breaks that lookup.
  MakeEnumClass(m, "DelegationStrategy",
                {{"SINGLE", "single"}, {"SEQUENTIAL", "sequential"}, {"PARALLEL", "parallel"},
                 {"CONDITIONAL", "conditional"}, {"RETRY", "retry"}},
                EnumKind::kStr, "The name of a plan by which the delegation engine carries out a delegation.");
  qo::py::Enum<DelegationStatus>(m, "DelegationStatus",
                {{DelegationStatus::kPending, "PENDING", "pending"},
                 {DelegationStatus::kInProgress, "IN_PROGRESS", "in_progress"},
                 {DelegationStatus::kCompleted, "COMPLETED", "completed"},
                 {DelegationStatus::kFailed, "FAILED", "failed"},
                 {DelegationStatus::kEscalated, "ESCALATED", "escalated"},
                 {DelegationStatus::kCancelled, "CANCELLED", "cancelled"}},
                EnumKind::kStr, "The state of a delegation as its result reports it.");
  // OWNERSHIP is likewise looked up by name, as the default type of a Responsibility.
  MakeEnumClass(m, "ResponsibilityType",
                {{"OWNERSHIP", "ownership"}, {"CONTRIBUTION", "contribution"}, {"REVIEW", "review"},
                 {"APPROVAL", "approval"}, {"SUPPORT", "support"}},
                EnumKind::kStr, "The kind of responsibility an agent holds for capabilities.");
  MakeEnumClass(m, "ConflictResolution",
                {{"PRIORITY", "priority"}, {"CAPABILITY", "capability"}, {"HUMAN", "human"}, {"POLICY", "policy"},
                 {"VOTING", "voting"}, {"MEDIATION", "mediation"}},
                EnumKind::kStr, "A way of settling a conflict.");
  // ACTIVE, INACTIVE and DEGRADED have the same texts as in AgentStatus, so the text alone does
  // not tell which enumeration a value came from.
  MakeEnumClass(m, "OrganizationStatus",
                {{"ACTIVE", "active"}, {"INACTIVE", "inactive"}, {"DEGRADED", "degraded"}, {"ERROR", "error"}},
                EnumKind::kStr, "The status of an organization as a whole.");
}

}  // namespace qo::modules
