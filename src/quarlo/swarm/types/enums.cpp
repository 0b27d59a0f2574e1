// quarlo.swarm.types.enums: the swarm's nine string enumerations. Every member's value is its name in
// lower case; a member equals its value, hashes as it and prints as it.
#include "bridge/names.hpp"
#include "quarlo/swarm/types/handles.hpp"

namespace qo::mod::swarm::types {

// Resolved through the import table, so a swarm module whose bind did not import this one still
// finds the classes.
py::handle Enum(SwarmEnum which) {
  using qo::py::ImportName;
  // The enumerator's number is the index, so the rows must keep the order of SwarmEnum: 0 gives
  // the message type, 6 the session status, 8 the task status. The lookup has no bounds check, so
  // a new enumerator needs its row at the matching position.
  static constexpr ImportName kRows[] = {
      ImportName::kSwarmMessageType,          ImportName::kSwarmMessageStatus,
      ImportName::kCollaborationStrategyType, ImportName::kDistributionStrategyType,
      ImportName::kConsensusStrategyType,     ImportName::kSwarmConflictStrategyType,
      ImportName::kSwarmSessionStatus,        ImportName::kSwarmOrganizationStatus,
      ImportName::kTaskStatus,
  };
  return qo::py::Imported(kRows[static_cast<std::size_t>(which)]);
}

// Looks the member up by its upper-case name, such as "IN_PROGRESS", not by its value
// "in_progress". The caller owns the returned reference.
py::object EnumMember(SwarmEnum which, const char* name) { return qo::py::Attr(Enum(which), py::str(name)); }

}  // namespace qo::mod::swarm::types

namespace qo::modules {

// Names and values are written out as separate pairs, so the lower-case rule is kept by hand.
// Several enumerations share values: MessageStatus, SessionStatus and TaskStatus each have a
// member equal to "failed", so comparing with the text does not tell which enumeration a status
// came from.
void BindSwarmTypesEnums(py::module_& m) {
  using qo::py::EnumKind;
  using qo::py::MakeEnumClass;
  m.doc() = "The swarm's string enumerations: members equal, hash and print as their lower-case value.";
  MakeEnumClass(m, "MessageType",
                {{"DIRECT", "direct"}, {"BROADCAST", "broadcast"}, {"MULTICAST", "multicast"}, {"PUBSUB", "pubsub"},
                 {"EVENT", "event"}, {"REQUEST_RESPONSE", "request_response"}, {"STREAMING", "streaming"}},
                EnumKind::kStr, "The kind of a swarm message, which selects the protocol that delivers it.");
  MakeEnumClass(m, "MessageStatus",
                {{"PENDING", "pending"}, {"SENT", "sent"}, {"DELIVERED", "delivered"}, {"READ", "read"},
                 {"FAILED", "failed"}, {"EXPIRED", "expired"}},
                EnumKind::kStr, "The delivery state of a swarm message.");
  MakeEnumClass(m, "CollaborationStrategyType",
                {{"PEER_TO_PEER", "peer_to_peer"}, {"HUB_AND_SPOKE", "hub_and_spoke"}, {"HIERARCHICAL", "hierarchical"},
                 {"FEDERATED", "federated"}, {"MARKETPLACE", "marketplace"}, {"BLACKBOARD", "blackboard"},
                 {"SWARM", "swarm"}},
                EnumKind::kStr, "The ways organizations collaborate on one task.");
  // The values "capability", "priority" and "confidence" also occur in ConflictStrategyType, so
  // the text alone does not identify the kind of strategy.
  MakeEnumClass(m, "DistributionStrategyType",
                {{"CAPABILITY", "capability"}, {"COST", "cost"}, {"PRIORITY", "priority"}, {"LATENCY", "latency"},
                 {"LOAD", "load"}, {"AVAILABILITY", "availability"}, {"CONFIDENCE", "confidence"},
                 {"ROUND_ROBIN", "round_robin"}, {"RANDOM", "random"}},
                EnumKind::kStr, "The rules for choosing the organization that receives a task.");
  MakeEnumClass(m, "ConsensusStrategyType",
                {{"MAJORITY_VOTE", "majority_vote"}, {"WEIGHTED_VOTE", "weighted_vote"}, {"CONFIDENCE", "confidence"},
                 {"LEADER", "leader"}, {"RULE", "rule"}, {"HUMAN", "human"}, {"TIMEOUT", "timeout"}},
                EnumKind::kStr, "The rules for deciding a proposal from its votes.");
  MakeEnumClass(m, "ConflictStrategyType",
                {{"PRIORITY", "priority"}, {"CAPABILITY", "capability"}, {"HUMAN", "human"}, {"POLICY", "policy"},
                 {"CONFIDENCE", "confidence"}, {"VOTING", "voting"}, {"MEDIATION", "mediation"}},
                EnumKind::kStr, "The rules for resolving a conflict between two organizations.");
  // The in-memory session manager fetches COMPLETED, FAILED and EXPIRED by these names and treats
  // them as terminal, so renaming one breaks it. ACTIVE and PAUSED both count as live: a paused
  // session still runs into its timeout, and it is not evicted to make room.
  MakeEnumClass(m, "SessionStatus",
                {{"ACTIVE", "active"}, {"PAUSED", "paused"}, {"COMPLETED", "completed"}, {"FAILED", "failed"},
                 {"EXPIRED", "expired"}},
                EnumKind::kStr, "The state of a collaboration session.");
  MakeEnumClass(m, "OrganizationStatus",
                {{"ACTIVE", "active"}, {"INACTIVE", "inactive"}, {"DEGRADED", "degraded"}, {"ERROR", "error"}},
                EnumKind::kStr, "The state of an organization registered with the swarm.");
  MakeEnumClass(m, "TaskStatus",
                {{"PENDING", "pending"}, {"ASSIGNED", "assigned"}, {"IN_PROGRESS", "in_progress"},
                 {"COMPLETED", "completed"}, {"FAILED", "failed"}, {"CANCELLED", "cancelled"}},
                EnumKind::kStr, "The state of a swarm task and of its assignment.");
  // Kept by hand next to the definitions above; a class left out is still an attribute of the
  // module but is skipped by a star import.
  m.attr("__all__") = py::list(py::make_tuple("MessageType", "MessageStatus", "CollaborationStrategyType",
                                              "DistributionStrategyType", "ConsensusStrategyType",
                                              "ConflictStrategyType", "SessionStatus", "OrganizationStatus",
                                              "TaskStatus"));
}

}  // namespace qo::modules
