// The organization records as C++ structs, bound in models.cpp: the other organization modules read
// and write the built-in records' fields directly (the registry, router, delegation engine and
// managers), and reach any other object (a subclass, a look-alike) by attribute.
//
// Making a record validates and converts nothing: every field holds the very object it was given
// (a text given for a list stays that text), so every field is a Python object, and readers treat
// a field's value as they would the attribute of a look-alike.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"

namespace qo::mod::organization {
namespace py = pybind11;

struct AgentDescriptor {
  py::object agent_id, name, version, description, agent_type, domain;
  py::object tags, capabilities, input_types, output_types;
  py::object status;
  py::object health_score;
  py::object priority;
  py::object cost_per_request;
  py::object avg_latency_ms;
  py::object success_rate;
  py::object usage_count;
  py::object available;
  py::object max_concurrent;
  py::object current_load;
  py::object metadata;
  py::object parent_agent_id;
  py::object child_agent_ids;
  py::object team_id;
  py::object config;
  py::object secrets;
};

struct RoutingRequest {
  py::object request_id, capability;
  py::object domain;
  py::object required_capabilities;
  py::object preferred_agent_id;
  py::object exclude_agent_ids;
  py::object metadata;
};

struct RoutingResult {
  py::object request_id;
  py::object selected_agent;
  py::object routing_score;
  py::object strategy;
  py::object alternatives;
  py::object metadata;
};

struct DelegationRequest {
  py::object delegation_id, source_agent_id, target_agent_id;
  py::object capability;
  py::object task_input;
  py::object timeout;
  py::object retry_count;
  py::object max_retries;
  py::object metadata;
};

struct DelegationResult {
  py::object delegation_id;
  py::object status;
  py::object output;
  py::object error;
  py::object duration_ms;
  py::object metadata;
};

struct SharedOrganizationContext {
  py::object organization_id;
  py::object shared_data, metadata;
};

struct AgentLocalContext {
  py::object agent_id;
  py::object local_data, metadata;
};

struct Responsibility {
  py::object responsibility_id, agent_id;
  py::object responsibility_type;
  py::object capabilities;
  py::object domain;
  py::object metadata;
};

struct ResponsibilityConflict {
  py::object conflict_id;
  py::object responsibility_a, responsibility_b;
  py::object conflict_type;
  py::object resolution;
  py::object metadata;
};

struct AgentTeam {
  py::object team_id, name, description;
  py::object member_agent_ids;
  py::object lead_agent_id;
  py::object domain;
  py::object capabilities;
  py::object metadata;
};

struct OrganizationRequest {
  py::object request_id, organization_id, operation;
  py::object capability, domain, source_agent_id, target_agent_id;
  py::object task_input, metadata;
};

struct OrganizationResult {
  py::object request_id, organization_id, status;
  py::object routing_result, delegation_result;
  py::object agents, teams;
  py::object metadata;
};

struct PolicyRule {
  py::object rule_id;
  py::object rule_type;
  py::object condition;
  py::object action;
  py::object priority;
  py::object enabled;
  py::object metadata;
};

struct OrganizationPolicies {
  py::object delegation_policies;
  py::object routing_policies;
  py::object security_policies;
  py::object capability_policies;
  py::object team_policies;
  py::object priority_policies;
};

// The C++ value behind `obj` when it is exactly the built-in record class T, else null.
template <class T>
T* Exact(py::handle obj) {
  return const_cast<T*>(qo::py::AsExactly<T>(obj));
}

// quarlo.organization.types.models.OrganizationPolicies(), a new record with six empty lists.
py::object NewOrganizationPolicies();

// Binds an OrganizationConfig record class into `m`: the models' one, or (config_module) the distinct
// class of the same shape that quarlo.organization.config declares.
void BindOrganizationConfigRecord(py::module_& m, bool config_module);

}  // namespace qo::mod::organization
