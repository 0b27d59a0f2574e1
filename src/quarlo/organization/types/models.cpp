// quarlo.organization.types.models: the fifteen mutable records of the multi-agent organization.
#include "quarlo/organization/types/models.hpp"
#include "quarlo/time_checks.hpp"

#include <optional>

#include "bridge/names.hpp"
#include "quarlo/organization/policy/conditions.hpp"
#include "quarlo/organization/types/enums.hpp"

namespace qo::mod::organization {

// Binds C++ structs to Python as mutable record classes, pairing each member with a field name and
// a default, and attaches number checks to three of them. The main binder loads the enumerations
// first, because their members serve as defaults, then defines the records and ends with the
// configuration record, which goes through a helper that can bind it a second time as a separate
// type. NewOrganizationPolicies works in the other direction: C++ callers get a policies record by
// calling the Python class without arguments, so its defaults are the ones Python code sees.
py::object NewOrganizationPolicies() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kOrganizationPolicies);
  return cls();
}

namespace {

// The number is not used inside the struct; it only makes two distinct C++ types out of one
// definition. By default pybind11 refuses to register the same C++ type twice, so binding the
// record in two modules takes two types.
template <int kTwin>
struct OrganizationConfigOf {
  // Held as Python objects and not as C++ numbers or flags, so a field keeps the object the caller
  // passed and the checks after construction run on that object.
  py::object enabled, default_routing_strategy, default_delegation_strategy, max_delegation_depth, max_agents,
      max_teams;
  qo::py::LazyDict metadata;
};

// The member `name` of an enumeration class of the table.
py::object Member(qo::py::ImportName cls, const char* name) { return qo::py::Imported(cls).attr(name); }

// copy.replace support for the delegation strategies: a copy whose named fields take new values.
template <class T>
void AddReplace(py::class_<T>& cls) {
  // Changes are set on the copy and the original is only read, so a caller's record stays as it
  // was. With no changes the result is simply the copy.
  cls.def("__replace__", [](py::object self, py::kwargs changes) {
    py::object copy = qo::py::Imported(qo::py::ImportName::kCopyCopy)(self);
    for (auto [key, value] : changes) {
      // Refuses an unknown name with a TypeError before setting it, so a misspelt keyword cannot
      // quietly add an attribute. Names are tested one at a time: earlier changes may already be
      // on the copy, but the copy is dropped when the error leaves the function.
      if (!py::hasattr(self, key)) {
        qo::py::RaiseBuiltin(PyExc_TypeError, py::cast<std::string>(py::type::handle_of(self).attr("__name__")) +
                                                  ".__replace__() got an unexpected keyword argument " +
                                                  qo::py::Repr(key));
      }
      // Goes through ordinary Python attribute assignment, so the template needs to know nothing
      // about the fields of T.
      py::setattr(copy, key, value);
    }
    return copy;
  });
}

// The twin number has to be a template parameter here too, because the record type and every
// member pointer below depend on it.
template <int kTwin>
void BindConfigRecord(py::module_& m) {
  using OrganizationConfig = OrganizationConfigOf<kTwin>;
  // The strategy defaults are fetched while this chain runs, not when a record is made, so the
  // enumerations have to be loaded by then; BindOrganizationConfigRecord sees to that. Same hands
  // out the one enumeration member, whereas kNewDict gives each record a dict of its own.
  qo::py::Record<OrganizationConfig>(m, "OrganizationConfig", "Settings of a multi-agent organization.")
      .field("enabled", &OrganizationConfig::enabled, py::bool_(true))
      .field("default_routing_strategy", &OrganizationConfig::default_routing_strategy,
             qo::py::Same(qo::py::ToPython(RoutingStrategy::kCapabilityMatch)))
      .field("default_delegation_strategy", &OrganizationConfig::default_delegation_strategy,
             qo::py::Same(Member(qo::py::ImportName::kOrganizationDelegationStrategy, "SINGLE")))
      .field("max_delegation_depth", &OrganizationConfig::max_delegation_depth, py::int_(5))
      .field("max_agents", &OrganizationConfig::max_agents, py::int_(1000))
      .field("max_teams", &OrganizationConfig::max_teams, py::int_(100))
      .field("metadata", &OrganizationConfig::metadata, qo::py::kNewDict);
  // Runs once the fields are filled in, so it sees defaults and passed values alike. It looks at
  // the three limits only; the flag and the strategies are not examined.
  qo::mod::time_checks::CheckTimesAfterInit<OrganizationConfig>(m, "OrganizationConfig", [](const OrganizationConfig& c) {
    // The result is not used: the call is there to reject a bad value, and the text tells which
    // record and field an error is about. The record arrives by const reference, so the hook does
    // not replace the field.
    qo::py::CheckCount(c.max_delegation_depth, "OrganizationConfig max_delegation_depth", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_agents, "OrganizationConfig max_agents", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(c.max_teams, "OrganizationConfig max_teams", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
}

}  // namespace

// The flag selects the twin to bind: the models module passes false and gets twin 0. Each twin can
// be bound once, so another module wanting this record has to pass true.
void BindOrganizationConfigRecord(py::module_& m, bool config_module) {
  // Loaded here as well as in the models binder, because a caller that binds only the
  // configuration record may not have loaded the enumerations that its defaults need.
  qo::py::ImportModule("quarlo.organization.types.enums");
  if (config_module) {
    // Makes a class with the same name and fields but a separate type, so an instance of one twin
    // is not an instance of the other.
    BindConfigRecord<1>(m);
  } else {
    BindConfigRecord<0>(m);
  }
}

}  // namespace qo::mod::organization

namespace qo::modules {

void BindOrganizationTypesModels(py::module_& m) {
  using namespace qo::mod::organization;
  using qo::py::Fresh;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  using qo::py::Record;
  using qo::py::Same;
  m.doc() = "Mutable records the organization's registry, router, delegation engine and managers exchange.";
  using qo::py::ImportName;
  // Has to come before the lookups and the ToPython calls below: this import creates the
  // enumeration classes and ties RoutingStrategy and DelegationStatus to their C++ enums.
  qo::py::ImportModule("quarlo.organization.types.enums");
  // One string object serves as the default of every text field; sharing it does no harm because
  // Python strings cannot be changed.
  const py::str empty("");
  // The enumerations whose members are field defaults live as long as the package, as their members
  // do: a record holding such a member and otherwise texts and numbers cannot be part of a cycle.
  qo::py::TreatInstancesAsPermanent(qo::py::Imported(ImportName::kOrganizationAgentStatus));
  qo::py::TreatInstancesAsPermanent(qo::py::Imported(ImportName::kOrganizationResponsibilityType));
  // The mirrored enumerations are reached through the type of one of their members; which member
  // is converted makes no difference.
  qo::py::TreatInstancesAsPermanent(py::type::handle_of(qo::py::ToPython(RoutingStrategy::kCapabilityMatch)));
  // DelegationStrategy is not marked, since it supplies a default only to the configuration
  // record, which does not ask to stay out of the collector.
  qo::py::TreatInstancesAsPermanent(py::type::handle_of(qo::py::ToPython(DelegationStatus::kPending)));

  // Records whose defaults are texts, numbers, such members and empty containers (made on first read)
  // stay out of the cyclic collector while they hold nothing else: C++ code changes live records only
  // through attributes, or stores numbers.
  Record<AgentDescriptor>(m, "AgentDescriptor", "One agent of the organization: identity, capabilities, state, statistics.")
      .field("agent_id", &AgentDescriptor::agent_id, empty)
      .field("name", &AgentDescriptor::name, empty)
      .field("version", &AgentDescriptor::version, empty)
      .field("description", &AgentDescriptor::description, empty)
      .field("agent_type", &AgentDescriptor::agent_type, empty)
      .field("domain", &AgentDescriptor::domain, empty)
      .field("tags", &AgentDescriptor::tags, kNewList)
      .field("capabilities", &AgentDescriptor::capabilities, kNewList)
      .field("input_types", &AgentDescriptor::input_types, kNewList)
      .field("output_types", &AgentDescriptor::output_types, kNewList)
      .field("status", &AgentDescriptor::status, Same(Member(ImportName::kOrganizationAgentStatus, "ACTIVE")))
      .field("health_score", &AgentDescriptor::health_score, py::float_(1.0))
      .field("priority", &AgentDescriptor::priority, py::int_(10))
      .field("cost_per_request", &AgentDescriptor::cost_per_request, py::float_(0.0))
      .field("avg_latency_ms", &AgentDescriptor::avg_latency_ms, py::float_(0.0))
      .field("success_rate", &AgentDescriptor::success_rate, py::float_(1.0))
      .field("usage_count", &AgentDescriptor::usage_count, py::int_(0))
      .field("available", &AgentDescriptor::available, py::bool_(true))
      .field("max_concurrent", &AgentDescriptor::max_concurrent, py::int_(10))
      .field("current_load", &AgentDescriptor::current_load, py::int_(0))
      .field("metadata", &AgentDescriptor::metadata, kNewDict)
      .field("parent_agent_id", &AgentDescriptor::parent_agent_id, kNone)
      .field("child_agent_ids", &AgentDescriptor::child_agent_ids, kNewList)
      .field("team_id", &AgentDescriptor::team_id, kNone)
      .field("config", &AgentDescriptor::config, kNewDict)
      .field("secrets", &AgentDescriptor::secrets, kNewList)
      .untracked_while_atomic();
  // Of the descriptor's numbers this hook examines max_concurrent alone; priority, current_load,
  // the scores and the costs pass through it unexamined.
  qo::mod::time_checks::CheckTimesAfterInit<AgentDescriptor>(m, "AgentDescriptor", [](const AgentDescriptor& a) {
    qo::py::CheckCount(a.max_concurrent, "AgentDescriptor max_concurrent", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  // None marks a domain or preferred agent that was not given, which keeps it distinct from the
  // empty text that the id and the capability start with.
  Record<RoutingRequest>(m, "RoutingRequest", "A request to choose one agent for a capability.")
      .field("request_id", &RoutingRequest::request_id, empty)
      .field("capability", &RoutingRequest::capability, empty)
      .field("domain", &RoutingRequest::domain, kNone)
      .field("required_capabilities", &RoutingRequest::required_capabilities, kNewList)
      .field("preferred_agent_id", &RoutingRequest::preferred_agent_id, kNone)
      .field("exclude_agent_ids", &RoutingRequest::exclude_agent_ids, kNewList)
      .field("metadata", &RoutingRequest::metadata, kNewDict)
      .untracked_while_atomic();

  // A result built from defaults has no selected agent and a score of 0.0, yet its strategy
  // already reads CAPABILITY_MATCH, so the strategy does not show that routing took place. Storing
  // a selected agent puts another record inside this one, and the condition for staying out of the
  // cyclic collector then no longer holds.
  Record<RoutingResult>(m, "RoutingResult", "The router's choice and its runners-up. A plain value record: every field, its numbers included, is stored as given, with no validation.")
      .field("request_id", &RoutingResult::request_id, empty)
      .field("selected_agent", &RoutingResult::selected_agent, kNone)
      .field("routing_score", &RoutingResult::routing_score, py::float_(0.0))
      .field("strategy", &RoutingResult::strategy, Same(qo::py::ToPython(RoutingStrategy::kCapabilityMatch)))
      .field("alternatives", &RoutingResult::alternatives, kNewList)
      .field("metadata", &RoutingResult::metadata, kNewDict)
      .untracked_while_atomic();

  // The builder is kept in a variable because its class is needed twice after the fields are
  // defined, for the check and for __replace__.
  Record<DelegationRequest> delegation_request(m, "DelegationRequest", "A task handed to a target agent.");
  delegation_request.field("delegation_id", &DelegationRequest::delegation_id, empty)
      .field("source_agent_id", &DelegationRequest::source_agent_id, empty)
      .field("target_agent_id", &DelegationRequest::target_agent_id, empty)
      .field("capability", &DelegationRequest::capability, kNone)
      .field("task_input", &DelegationRequest::task_input, kNewDict)
      .field("timeout", &DelegationRequest::timeout, py::float_(30.0))
      .field("retry_count", &DelegationRequest::retry_count, py::int_(0))
      .field("max_retries", &DelegationRequest::max_retries, py::int_(3))
      .field("metadata", &DelegationRequest::metadata, kNewDict)
      .untracked_while_atomic();
  // This form takes the class itself instead of a module and a name, so the record type is
  // deduced. The time that is read is discarded: the call serves only to refuse an unusable
  // timeout. retry_count is not checked here.
  qo::mod::time_checks::CheckTimesAfterInit(delegation_request.cls(), "DelegationRequest", [](const DelegationRequest& r) {
    qo::py::ReadTime(r.timeout, "DelegationRequest timeout", qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.max_retries, "DelegationRequest max_retries", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Lets a strategy derive a changed request, for example one with retry_count=1, without touching
  // the request it was given.
  AddReplace(delegation_request.cls());

  // Defaults describe a delegation still pending, with empty output and no error. A missing error
  // therefore does not mean success; the status has to be set explicitly.
  Record<DelegationResult>(m, "DelegationResult", "The outcome of one delegation. A plain value record: every field, its numbers included, is stored as given, with no validation.")
      .field("delegation_id", &DelegationResult::delegation_id, empty)
      .field("status", &DelegationResult::status, Same(qo::py::ToPython(DelegationStatus::kPending)))
      .field("output", &DelegationResult::output, kNewDict)
      .field("error", &DelegationResult::error, kNone)
      .field("duration_ms", &DelegationResult::duration_ms, py::float_(0.0))
      .field("metadata", &DelegationResult::metadata, kNewDict)
      .untracked_while_atomic();

  // Each record gets its own two dicts. A single default dict would let data stored for one
  // organization appear in the context of another.
  Record<SharedOrganizationContext>(m, "SharedOrganizationContext", "Data shared by all agents of one organization.")
      .field("organization_id", &SharedOrganizationContext::organization_id, empty)
      .field("shared_data", &SharedOrganizationContext::shared_data, kNewDict)
      .field("metadata", &SharedOrganizationContext::metadata, kNewDict)
      .untracked_while_atomic();

  // The same shape as the shared context, but identified by an agent id, and again with separate
  // dicts for each record.
  Record<AgentLocalContext>(m, "AgentLocalContext", "One agent's private data.")
      .field("agent_id", &AgentLocalContext::agent_id, empty)
      .field("local_data", &AgentLocalContext::local_data, kNewDict)
      .field("metadata", &AgentLocalContext::metadata, kNewDict)
      .untracked_while_atomic();

  // The paragraph on conditions comes from a constant of the policy module, so the wording is kept
  // in one place. Starting from a std::string is what lets + append the pieces, since two string
  // literals cannot be added.
  const std::string policy_rule_doc =
      std::string(
          "One policy rule of the organization. An InMemoryOrganizationPolicyManager evaluates only rules given to "
          "its add_rule: among the enabled rules of the rule_type asked for, lowest priority first, the first whose "
          "condition holds decides. Rules listed in an OrganizationPolicies record (default_policies, "
          "update_policies) are never evaluated.\n\n") +
      qo::mod::organization::kPolicyRuleConditionDoc +
      " The organization manager's policy manager is advisory: delegate and route consult no policy; the swarm "
      "manager's gate enforces the swarm's own rules.";
  // Lower numbers are tried first, so a rule given priority 5 is considered before one left at the
  // default 10. A new rule is enabled from the start.
  Record<PolicyRule>(m, "PolicyRule", policy_rule_doc.c_str())
      .field("rule_id", &PolicyRule::rule_id, empty)
      .field("rule_type", &PolicyRule::rule_type, empty)
      .field("condition", &PolicyRule::condition, empty)
      .field("action", &PolicyRule::action, empty)
      .field("priority", &PolicyRule::priority, py::int_(10))
      .field("enabled", &PolicyRule::enabled, py::bool_(true))
      .field("metadata", &PolicyRule::metadata, kNewDict)
      .untracked_while_atomic();

  // Six separate lists for each record, so appending a rule to one group affects neither another
  // group nor another record.
  Record<OrganizationPolicies>(m, "OrganizationPolicies", "The organization's policy rules grouped by kind.")
      .field("delegation_policies", &OrganizationPolicies::delegation_policies, kNewList)
      .field("routing_policies", &OrganizationPolicies::routing_policies, kNewList)
      .field("security_policies", &OrganizationPolicies::security_policies, kNewList)
      .field("capability_policies", &OrganizationPolicies::capability_policies, kNewList)
      .field("team_policies", &OrganizationPolicies::team_policies, kNewList)
      .field("priority_policies", &OrganizationPolicies::priority_policies, kNewList)
      .untracked_while_atomic();

  // Looked up by name because ResponsibilityType has no C++ mirror. A missing OWNERSHIP would
  // raise an error while the module loads, not later when a record is made.
  py::object responsibility_type_default = Member(ImportName::kOrganizationResponsibilityType, "OWNERSHIP");
  Record<Responsibility>(m, "Responsibility", "An agent's responsibility for capabilities.")
      .field("responsibility_id", &Responsibility::responsibility_id, empty)
      .field("agent_id", &Responsibility::agent_id, empty)
      .field("responsibility_type", &Responsibility::responsibility_type, Same(responsibility_type_default))
      .field("capabilities", &Responsibility::capabilities, kNewList)
      .field("domain", &Responsibility::domain, empty)
      .field("metadata", &Responsibility::metadata, kNewDict)
      .untracked_while_atomic();

  // Reads back the class bound just above, so it has to stay after that record; earlier, the
  // attribute would not exist and the lookup would raise.
  py::object responsibility = m.attr("Responsibility");
  // Fresh builds a new Responsibility for each side of each conflict, so editing responsibility_a
  // changes neither responsibility_b nor another conflict, as one shared record would. Even a
  // conflict made from defaults holds two records, so it does not meet the condition for staying
  // out of the collector and does not ask for it.
  Record<ResponsibilityConflict>(m, "ResponsibilityConflict", "Two responsibilities that clash.")
      .field("conflict_id", &ResponsibilityConflict::conflict_id, empty)
      .field("responsibility_a", &ResponsibilityConflict::responsibility_a, Fresh(responsibility))
      .field("responsibility_b", &ResponsibilityConflict::responsibility_b, Fresh(responsibility))
      .field("conflict_type", &ResponsibilityConflict::conflict_type, empty)
      .field("resolution", &ResponsibilityConflict::resolution, kNone)
      .field("metadata", &ResponsibilityConflict::metadata, kNewDict);

  // The lead and the members are independent fields: setting lead_agent_id does not add that agent
  // to member_agent_ids, and a new team has neither.
  Record<AgentTeam>(m, "AgentTeam", "A team of agents with a lead.")
      .field("team_id", &AgentTeam::team_id, empty)
      .field("name", &AgentTeam::name, empty)
      .field("description", &AgentTeam::description, empty)
      .field("member_agent_ids", &AgentTeam::member_agent_ids, kNewList)
      .field("lead_agent_id", &AgentTeam::lead_agent_id, kNone)
      .field("domain", &AgentTeam::domain, empty)
      .field("capabilities", &AgentTeam::capabilities, kNewList)
      .field("metadata", &AgentTeam::metadata, kNewDict)
      .untracked_while_atomic();

  // Here task_input and metadata start as None, unlike in DelegationRequest, where both start as
  // empty dicts. Code that reads them from this record has to allow for None before looking up a
  // key.
  Record<OrganizationRequest>(m, "OrganizationRequest", "One request to the organization manager.")
      .field("request_id", &OrganizationRequest::request_id, empty)
      .field("organization_id", &OrganizationRequest::organization_id, empty)
      .field("operation", &OrganizationRequest::operation, empty)
      .field("capability", &OrganizationRequest::capability, kNone)
      .field("domain", &OrganizationRequest::domain, kNone)
      .field("source_agent_id", &OrganizationRequest::source_agent_id, kNone)
      .field("target_agent_id", &OrganizationRequest::target_agent_id, kNone)
      .field("task_input", &OrganizationRequest::task_input, kNone)
      .field("metadata", &OrganizationRequest::metadata, kNone);

  // The status starts as empty text, which equals no OrganizationStatus member, so an unset status
  // can be recognized. The routing and delegation results need a test for None, while agents and
  // teams start as empty lists and can be looped over directly.
  Record<OrganizationResult>(m, "OrganizationResult", "The organization manager's answer.")
      .field("request_id", &OrganizationResult::request_id, empty)
      .field("organization_id", &OrganizationResult::organization_id, empty)
      .field("status", &OrganizationResult::status, empty)
      .field("routing_result", &OrganizationResult::routing_result, kNone)
      .field("delegation_result", &OrganizationResult::delegation_result, kNone)
      .field("agents", &OrganizationResult::agents, kNewList)
      .field("teams", &OrganizationResult::teams, kNewList)
      .field("metadata", &OrganizationResult::metadata, kNewDict)
      .untracked_while_atomic();

  // Binds twin 0 into this module, leaving twin 1 free for a module that passes true.
  BindOrganizationConfigRecord(m, false);
}

}  // namespace qo::modules
