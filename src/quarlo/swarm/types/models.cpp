// quarlo.swarm.types.models: the swarm's eighteen shared records: plain mutable value records that hold
// exactly what they are given (no field is checked or converted), with a new container for each list
// and map default.
#include "quarlo/swarm/types/models.hpp"
#include "quarlo/time_checks.hpp"

#include "bridge/record_fields.hpp"
#include "quarlo/organization/policy/conditions.hpp"
#include "quarlo/swarm/types/handles.hpp"

namespace qo::mod::swarm::models {
namespace {

namespace py = pybind11;

// The records only this file's bindings reach: their empty list and dict defaults are made on first
// read (record_fields.hpp), and one holding only texts and numbers stays out of the cyclic collector.
struct Task {
  // Each py::object member keeps the caller's own object, so a priority given as the text "5"
  // stays text and a reader in C++ must not assume a number.
  py::object task_id, description;
  qo::py::LazyList required_capabilities;
  py::object priority;
  // A lazy member may have no Python dict behind it yet, so C++ code reaches its value through an
  // accessor, as the Message copy below does with Get.
  qo::py::LazyDict input_data;
  // An unassigned task has None in assigned_organization_id, while the other ids default to the
  // empty text.
  py::object status, assigned_organization_id;
  qo::py::LazyDict metadata;
};
// Names its task and organization by id alone; nothing here ties task_id to an existing Task.
struct TaskAssignment {
  py::object assignment_id, task_id, organization_id, status;
  qo::py::LazyDict output, metadata;
};
// The default of `task` is an empty dict, not a Task record.
struct CollaborationRequest {
  py::object request_id, organization_id, strategy;
  qo::py::LazyList participants;
  qo::py::LazyDict task, metadata;
};
// The status here is plain text that starts empty, while a CollaborationSession's starts as a
// member of the session enumeration, so the two are not comparable.
struct CollaborationResult {
  py::object request_id, status;
  qo::py::LazyDict output;
  qo::py::LazyList participants;
  qo::py::LazyDict metadata;
};
struct CollaborationSession {
  py::object session_id, status;
  qo::py::LazyList participants;
  py::object strategy;
  qo::py::LazyDict shared_context, metadata;
};
// Its five field names all occur in OrganizationDescriptor too, but the records are separate:
// changing one leaves the other as it was.
struct OrganizationIdentity {
  py::object organization_id, name, domain;
  qo::py::LazyList capabilities;
  qo::py::LazyDict metadata;
};
// Only holds the two lists; which of them wins when a name is in both is left to the code that
// reads them.
struct SecurityContext {
  py::object organization_id;
  qo::py::LazyList permissions, restrictions;
  qo::py::LazyDict metadata;
};

}  // namespace
}  // namespace qo::mod::swarm::models

namespace qo::modules {

// Registers each record as a Python class of `m`. The order matters where a later step reads an
// earlier one: Message must exist before its __copy__ is replaced and before MessageEnvelope takes
// the class for its default. The arguments of Same are evaluated while this function runs, so
// enumeration members are looked up once, at binding, and not for each new record.
void BindSwarmTypesModels(py::module_& m) {
  using namespace qo::mod::swarm::models;
  using qo::py::Record;
  m.doc() = "The swarm's shared records: organizations, tasks, messages, collaboration, decisions, governance and "
            "configuration.";
  using qo::py::Fresh;
  using qo::py::Same;
  using qo::mod::swarm::types::EnumMember;
  using qo::mod::swarm::types::SwarmEnum;
  // The EnumMember calls below look up members during binding, so the enumerations are imported
  // ahead of the first record.
  qo::py::ImportModule("quarlo.swarm.types.enums");
  // Same gives every instance one shared object, which suits texts, numbers and enumeration
  // members because they cannot change. Lists and dicts use kNewList and kNewDict instead; with a
  // shared list, an agent id appended to one descriptor would appear in the others.
  Record<OrganizationDescriptor>(m, "OrganizationDescriptor", "An agent organization as the swarm sees it.")
      .field("organization_id", &OrganizationDescriptor::organization_id, Same(py::str("")))
      .field("name", &OrganizationDescriptor::name, Same(py::str("")))
      .field("description", &OrganizationDescriptor::description, Same(py::str("")))
      .field("domain", &OrganizationDescriptor::domain, Same(py::str("")))
      .field("capabilities", &OrganizationDescriptor::capabilities, qo::py::kNewList)
      .field("agent_ids", &OrganizationDescriptor::agent_ids, qo::py::kNewList)
      .field("status", &OrganizationDescriptor::status, Same(EnumMember(SwarmEnum::kOrganizationStatus, "ACTIVE")))
      .field("priority", &OrganizationDescriptor::priority, Same(py::int_(10)))
      .field("cost_per_request", &OrganizationDescriptor::cost_per_request, Same(py::float_(0.0)))
      .field("avg_latency_ms", &OrganizationDescriptor::avg_latency_ms, Same(py::float_(0.0)))
      .field("confidence", &OrganizationDescriptor::confidence, Same(py::float_(0.5)))
      .field("current_load", &OrganizationDescriptor::current_load, Same(py::int_(0)))
      .field("max_concurrent", &OrganizationDescriptor::max_concurrent, Same(py::int_(10)))
      .field("available", &OrganizationDescriptor::available, Same(py::bool_(true)))
      .field("metadata", &OrganizationDescriptor::metadata, qo::py::kNewDict);
  // Comes after the Record call because it refers to the class by name. The check gets the record
  // as const, so it can refuse a value but not replace the field. Of the numeric fields only
  // max_concurrent is passed to a check; priority, current_load and the rest are stored as they
  // come.
  qo::mod::time_checks::CheckTimesAfterInit<OrganizationDescriptor>(m, "OrganizationDescriptor", [](const OrganizationDescriptor& d) {
    qo::py::CheckCount(d.max_concurrent, "OrganizationDescriptor max_concurrent", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Leaving an instance out of the collector is sound only while its fields hold atomic values.
  // Once it refers to a list or dict that could lead back to it, it has to be tracked, or a cycle
  // through it would never be freed.
  Record<Task>(m, "Task",
               "A unit of work to be given to one organization. In a collaboration (InMemorySwarmManager.collaborate) "
               "input_data is the task: with the service container's swarm, each participant's agent receives the "
               "text of its \"input\" entry followed by the other entries as JSON under \"Context from the "
               "collaboration so far:\", or the whole mapping as JSON when there is no \"input\". description "
               "never reaches a participant: a Task with only a description gives every agent the text \"{}\".")
      .field("task_id", &Task::task_id, Same(py::str("")))
      .field("description", &Task::description, Same(py::str("")))
      .field("required_capabilities", &Task::required_capabilities, qo::py::kNewList)
      .field("priority", &Task::priority, Same(py::int_(10)))
      .field("input_data", &Task::input_data, qo::py::kNewDict)
      .field("status", &Task::status, Same(EnumMember(SwarmEnum::kTaskStatus, "PENDING")))
      .field("assigned_organization_id", &Task::assigned_organization_id, qo::py::kNone)
      .field("metadata", &Task::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  // Uses the same status enumeration as Task, but starts at ASSIGNED where a Task starts at
  // PENDING. Creating an assignment changes no Task, so the caller must keep the two in step.
  Record<TaskAssignment>(m, "TaskAssignment", "One task given to one organization.")
      .field("assignment_id", &TaskAssignment::assignment_id, Same(py::str("")))
      .field("task_id", &TaskAssignment::task_id, Same(py::str("")))
      .field("organization_id", &TaskAssignment::organization_id, Same(py::str("")))
      .field("status", &TaskAssignment::status, Same(EnumMember(SwarmEnum::kTaskStatus, "ASSIGNED")))
      .field("output", &TaskAssignment::output, qo::py::kNewDict)
      .field("metadata", &TaskAssignment::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  // A message's maps are made with it, as a dataclass's default_factory makes them, so that a copy
  // shares them as a dataclass's copy does; a message the runtime makes, whose maps are its own, is
  // left out of the collector while they hold only atomic values (record_untrack.hpp).
  Record<Message>(m, "Message", "A message between organizations.")
      .field("message_id", &Message::message_id, Same(py::str("")))
      .field("sender_id", &Message::sender_id, Same(py::str("")))
      .field("receiver_id", &Message::receiver_id, Same(py::str("")))
      .field("content", &Message::content, qo::py::Factory([] { return py::dict(); }))
      .field("message_type", &Message::message_type, Same(EnumMember(SwarmEnum::kMessageType, "DIRECT")))
      .field("status", &Message::status, Same(EnumMember(SwarmEnum::kMessageStatus, "PENDING")))
      .field("metadata", &Message::metadata, qo::py::Factory([] { return py::dict(); }))
      .field("correlation_id", &Message::correlation_id, Same(py::str("")))
      .untracked_while_atomic();
  {
    // A shallow copy shares the maps, as a dataclass's does: a message whose maps are not made yet
    // (one a mailbox read made holds their items) makes and keeps them first, and is tracked again.
    py::object cls = m.attr("Message");
    // Declared as py::object, this looks the method up now, before the next statement replaces it.
    // Looked up inside the new function, it would find the replacement, and the copy would call
    // itself without end.
    py::object kit_copy = cls.attr("__copy__");
    // copy.copy finds __copy__ on the class, so setting it there is what makes the change take
    // effect. The function holds its own reference to kit_copy, which keeps the replaced method
    // alive, and is_method makes it receive the message as self when called on an instance.
    py::setattr(cls, "__copy__", py::cpp_function(
                                     [kit_copy](py::handle self) {
                                       // A null result skips the preparation and goes straight to
                                       // the kit's copy. The const_cast is needed because Get may
                                       // store a newly made dict in the field.
                                       if (auto* v = const_cast<Message*>(qo::py::AsExactly<Message>(self))) {
                                         // Get is called for its effect, not its result: it makes
                                         // a missing dict and keeps it in the message. Without it,
                                         // original and copy would each make their own dict on
                                         // first read, and after copy.content["a"] = 1 the
                                         // original would still show an empty map.
                                         py::object content = v->content.Get(), metadata = v->metadata.Get();
                                         // The message now refers to real dicts, into which a
                                         // caller could put the message itself, so the collector
                                         // has to know about it.
                                         qo::py::TrackAfterRead(self);
                                       }
                                       // Runs last, so that it copies fields whose maps already
                                       // exist and both messages end up with the same dicts.
                                       return kit_copy(self);
                                     },
                                     py::name("__copy__"), py::is_method(cls)));
  }
  // The members of these two live with the package: a message of texts, numbers, its type and its
  // status cannot be part of a cycle, so one the runtime makes stays out of the collector.
  qo::py::TreatInstancesAsPermanent(qo::mod::swarm::types::Enum(SwarmEnum::kMessageType));
  // Both enumerations are needed, because a message carries a member of each, by default DIRECT
  // and PENDING.
  qo::py::TreatInstancesAsPermanent(qo::mod::swarm::types::Enum(SwarmEnum::kMessageStatus));
  // Fresh calls the Message class for each envelope built without a message. With Same, all such
  // envelopes would share one mutable message, and setting its receiver_id through one would
  // change it in the others.
  Record<MessageEnvelope>(m, "MessageEnvelope", "A message with its delivery terms.")
      .field("message", &MessageEnvelope::message, Fresh(m.attr("Message")))
      .field("delivery_guarantee", &MessageEnvelope::delivery_guarantee, Same(py::str("at_least_once")))
      .field("ttl", &MessageEnvelope::ttl, Same(py::float_(300.0)))
      .field("retry_count", &MessageEnvelope::retry_count, Same(py::int_(3)))
      .field("metadata", &MessageEnvelope::metadata, qo::py::kNewDict);
  qo::mod::time_checks::CheckTimesAfterInit<MessageEnvelope>(m, "MessageEnvelope", [](const MessageEnvelope& e) {
    // The value read is dropped, since the call is made only for its check: a ttl given as the int
    // 60 stays 60 and does not become 60.0. retry_count is not checked here.
    qo::py::ReadTime(e.ttl, "MessageEnvelope ttl", qo::py::kKeptAsGiven);
  });
  // A request built without a strategy already carries PEER_TO_PEER, so a reader cannot tell an
  // omitted strategy from a chosen one. SwarmConfig sets its default collaboration strategy
  // separately; changing one does not change the other.
  Record<CollaborationRequest>(
      m, "CollaborationRequest",
      "A request for organizations to collaborate on one task. `participants` are the ids of the registered "
      "swarm organizations that take turns; with the service container's swarm each turn is an organization "
      "delegation to the agent of that id, so each participant id must also be the agent_id of an agent "
      "registered with the organization manager, or that participant's turn fails.")
      .field("request_id", &CollaborationRequest::request_id, Same(py::str("")))
      .field("organization_id", &CollaborationRequest::organization_id, Same(py::str("")))
      .field("strategy", &CollaborationRequest::strategy, Same(EnumMember(SwarmEnum::kCollaborationStrategyType, "PEER_TO_PEER")))
      .field("participants", &CollaborationRequest::participants, qo::py::kNewList)
      .field("task", &CollaborationRequest::task, qo::py::kNewDict)
      .field("metadata", &CollaborationRequest::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  Record<CollaborationResult>(m, "CollaborationResult", "The outcome of a collaboration.")
      .field("request_id", &CollaborationResult::request_id, Same(py::str("")))
      .field("status", &CollaborationResult::status, Same(py::str("")))
      .field("output", &CollaborationResult::output, qo::py::kNewDict)
      .field("participants", &CollaborationResult::participants, qo::py::kNewList)
      .field("metadata", &CollaborationResult::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  // A session is ACTIVE from the moment it is built, and each gets its own shared_context, so
  // sessions do not see each other's entries unless a caller passes them the same dict.
  Record<CollaborationSession>(m, "CollaborationSession", "A collaboration session among organizations.")
      .field("session_id", &CollaborationSession::session_id, Same(py::str("")))
      .field("status", &CollaborationSession::status, Same(EnumMember(SwarmEnum::kSessionStatus, "ACTIVE")))
      .field("participants", &CollaborationSession::participants, qo::py::kNewList)
      .field("strategy", &CollaborationSession::strategy, Same(EnumMember(SwarmEnum::kCollaborationStrategyType, "PEER_TO_PEER")))
      .field("shared_context", &CollaborationSession::shared_context, qo::py::kNewDict)
      .field("metadata", &CollaborationSession::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  // The struct holds plain py::object members, not lazy ones, so C++ readers take content and
  // metadata directly, without Get.
  Record<Proposal>(m, "Proposal", "A proposal put to the swarm for a decision.")
      .field("proposal_id", &Proposal::proposal_id, Same(py::str("")))
      .field("organization_id", &Proposal::organization_id, Same(py::str("")))
      .field("proposal_type", &Proposal::proposal_type, Same(py::str("")))
      .field("content", &Proposal::content, qo::py::kNewDict)
      .field("confidence", &Proposal::confidence, Same(py::float_(0.5)))
      .field("metadata", &Proposal::metadata, qo::py::kNewDict);
  // A vote built without a vote_value holds the empty text, which code that counts votes has to
  // expect. Nothing here prevents two votes with the same organization_id and proposal_id.
  Record<Vote>(m, "Vote", "One organization's vote on a proposal.")
      .field("vote_id", &Vote::vote_id, Same(py::str("")))
      .field("proposal_id", &Vote::proposal_id, Same(py::str("")))
      .field("organization_id", &Vote::organization_id, Same(py::str("")))
      .field("vote_value", &Vote::vote_value, Same(py::str("")))
      .field("confidence", &Vote::confidence, Same(py::float_(0.5)))
      .field("reasoning", &Vote::reasoning, Same(py::str("")))
      .field("metadata", &Vote::metadata, qo::py::kNewDict);
  // resolution starts as None, which keeps a conflict with nothing recorded apart from one whose
  // resolution is an empty text.
  Record<Conflict>(m, "Conflict", "A conflict between two organizations.")
      .field("conflict_id", &Conflict::conflict_id, Same(py::str("")))
      .field("organization_a", &Conflict::organization_a, Same(py::str("")))
      .field("organization_b", &Conflict::organization_b, Same(py::str("")))
      .field("conflict_type", &Conflict::conflict_type, Same(py::str("")))
      .field("description", &Conflict::description, Same(py::str("")))
      .field("resolution", &Conflict::resolution, qo::py::kNone)
      .field("metadata", &Conflict::metadata, qo::py::kNewDict);
  // Points back to its conflict by conflict_id only; building one does not fill the Conflict's own
  // resolution field. Here resolution starts as the empty text, not None.
  Record<ConflictResolution>(m, "ConflictResolution", "How a conflict was resolved.")
      .field("resolution_id", &ConflictResolution::resolution_id, Same(py::str("")))
      .field("conflict_id", &ConflictResolution::conflict_id, Same(py::str("")))
      .field("strategy", &ConflictResolution::strategy, Same(EnumMember(SwarmEnum::kConflictStrategyType, "PRIORITY")))
      .field("resolution", &ConflictResolution::resolution, Same(py::str("")))
      .field("metadata", &ConflictResolution::metadata, qo::py::kNewDict);
  // The description of conditions comes from a constant of the organization policy code, so that
  // both places give the same text. The std::string around the literal makes + join texts, as two
  // character pointers cannot be added.
  const std::string policy_rule_doc =
      std::string(
          "A swarm policy rule, given to the swarm's policy manager with add_rule (per tenant). The swarm manager's "
          "gate evaluates, before each governed operation, the enabled rules whose rule_type is that operation's: "
          "\"collaborate\", \"distribute\", \"reach_consensus\", \"resolve_conflict\", \"query\", \"register\", "
          "\"unregister\" or \"communication\" (every messaging verb); conflict resolution's policy strategy asks "
          "for \"conflict\". Lowest priority first, the first whose condition holds decides. The context holds the "
          "request's metadata entries, organization_id, operation, participants, tenant and, for distribute, "
          "task.task_id and task.required_capabilities.\n\n") +
      qo::mod::organization::kPolicyRuleConditionDoc;
  // The pointer from c_str() is good only until this function returns, so the text has to be taken
  // over during registration. As the lowest priority goes first, a rule with priority 5 is
  // evaluated before one left at the default 10, and one with 20 after it.
  Record<PolicyRule>(m, "PolicyRule", policy_rule_doc.c_str())
      .field("rule_id", &PolicyRule::rule_id, Same(py::str("")))
      .field("rule_type", &PolicyRule::rule_type, Same(py::str("")))
      .field("condition", &PolicyRule::condition, Same(py::str("")))
      .field("action", &PolicyRule::action, Same(py::str("")))
      .field("priority", &PolicyRule::priority, Same(py::int_(10)))
      .field("enabled", &PolicyRule::enabled, Same(py::bool_(true)))
      .field("metadata", &PolicyRule::metadata, qo::py::kNewDict);
  Record<OrganizationIdentity>(m, "OrganizationIdentity", "An organization's identity.")
      .field("organization_id", &OrganizationIdentity::organization_id, Same(py::str("")))
      .field("name", &OrganizationIdentity::name, Same(py::str("")))
      .field("domain", &OrganizationIdentity::domain, Same(py::str("")))
      .field("capabilities", &OrganizationIdentity::capabilities, qo::py::kNewList)
      .field("metadata", &OrganizationIdentity::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  Record<SecurityContext>(m, "SecurityContext", "An organization's permissions and restrictions.")
      .field("organization_id", &SecurityContext::organization_id, Same(py::str("")))
      .field("permissions", &SecurityContext::permissions, qo::py::kNewList)
      .field("restrictions", &SecurityContext::restrictions, qo::py::kNewList)
      .field("metadata", &SecurityContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  // Fields that may be left out default to None instead of a new container. A reader can thus tell
  // participants that were not given from an empty list, but must test metadata for None before
  // looking up an entry.
  Record<SwarmRequest>(m, "SwarmRequest", "A request to the swarm manager.")
      .field("request_id", &SwarmRequest::request_id, Same(py::str("")))
      .field("operation", &SwarmRequest::operation, Same(py::str("")))
      .field("organization_id", &SwarmRequest::organization_id, qo::py::kNone)
      .field("participants", &SwarmRequest::participants, qo::py::kNone)
      .field("task", &SwarmRequest::task, qo::py::kNone)
      .field("metadata", &SwarmRequest::metadata, qo::py::kNone);
  // Unlike the request's, these two maps start as new dicts, so entries can be added to a default
  // result at once.
  Record<SwarmResult>(m, "SwarmResult", "The swarm manager's answer.")
      .field("request_id", &SwarmResult::request_id, Same(py::str("")))
      .field("status", &SwarmResult::status, Same(py::str("")))
      .field("output", &SwarmResult::output, qo::py::kNewDict)
      .field("metadata", &SwarmResult::metadata, qo::py::kNewDict);
  // The limits and the timeout default to None, which marks a value nobody set; what applies then
  // is up to the code that reads the configuration.
  Record<SwarmConfig>(m, "SwarmConfig", "The swarm's default strategies and limits.")
      .field("enabled", &SwarmConfig::enabled, Same(py::bool_(true)))
      .field("default_collaboration_strategy", &SwarmConfig::default_collaboration_strategy, Same(EnumMember(SwarmEnum::kCollaborationStrategyType, "PEER_TO_PEER")))
      .field("default_distribution_strategy", &SwarmConfig::default_distribution_strategy, Same(EnumMember(SwarmEnum::kDistributionStrategyType, "CAPABILITY")))
      .field("default_consensus_strategy", &SwarmConfig::default_consensus_strategy, Same(EnumMember(SwarmEnum::kConsensusStrategyType, "MAJORITY_VOTE")))
      .field("max_organizations", &SwarmConfig::max_organizations, qo::py::kNone)
      .field("max_sessions", &SwarmConfig::max_sessions, qo::py::kNone)
      .field("session_timeout", &SwarmConfig::session_timeout, qo::py::kNone)
      .field("max_audit_entries", &SwarmConfig::max_audit_entries, qo::py::kNone)
      .field("max_proposals", &SwarmConfig::max_proposals, qo::py::kNone)
      .field("max_conflicts", &SwarmConfig::max_conflicts, qo::py::kNone)
      .field("max_status_entries", &SwarmConfig::max_status_entries, qo::py::kNone)
      .field("max_pending_requests", &SwarmConfig::max_pending_requests, qo::py::kNone)
      .field("max_namespaces", &SwarmConfig::max_namespaces, qo::py::kNone)
      .field("metadata", &SwarmConfig::metadata, qo::py::kNewDict);
  // Covers session_timeout and the eight limits; enabled, the strategies and metadata are not
  // checked. SwarmConfig() with no arguments has None in all nine checked fields, so ReadTime and
  // CheckCount must accept None for a default configuration to be built.
  qo::mod::time_checks::CheckTimesAfterInit<SwarmConfig>(m, "SwarmConfig", [](const SwarmConfig& c) {
    qo::py::ReadTime(c.session_timeout, "SwarmConfig session_timeout", qo::py::kKeptAsGiven);
    // A new limit needs a member in the struct, a field call above and its own line here; without
    // the last it is stored unchecked.
    qo::py::CheckCount(c.max_organizations, "SwarmConfig max_organizations", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_sessions, "SwarmConfig max_sessions", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_audit_entries, "SwarmConfig max_audit_entries", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_proposals, "SwarmConfig max_proposals", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_conflicts, "SwarmConfig max_conflicts", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_status_entries, "SwarmConfig max_status_entries", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_pending_requests, "SwarmConfig max_pending_requests", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_namespaces, "SwarmConfig max_namespaces", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // This list is kept by hand and must match the classes bound above. A record left out is still
  // an attribute of the module but is skipped by a star import, while a name with no class behind
  // it makes the star import fail.
  m.attr("__all__") = py::list(py::make_tuple("OrganizationDescriptor", "Task", "TaskAssignment", "Message", "MessageEnvelope", "CollaborationRequest", "CollaborationResult", "CollaborationSession", "Proposal", "Vote", "Conflict", "ConflictResolution", "PolicyRule", "OrganizationIdentity", "SecurityContext", "SwarmRequest", "SwarmResult", "SwarmConfig"));
}

}  // namespace qo::modules
