// The organization records as C++ structs, bound in models.cpp: the other organization modules read
// and write the built-in records' fields directly (the registry, router, delegation engine and
// managers), and reach any other object (a subclass, a look-alike) by attribute.
//
// Making a record validates and converts nothing: every field holds the very object it was given
// (a text given for a list stays that text), so every field is a Python object, and readers treat
// a field's value as they would the attribute of a look-alike. The list and dict fields that default
// to an empty container make it on first read (record_fields.hpp): C++ reads them through Get(),
// which makes and keeps it as an attribute read does, or Peek(), which leaves it unmade.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization {
namespace py = pybind11;

struct AgentDescriptor {
  py::object agent_id, name, version, description, agent_type, domain;
  qo::py::LazyList tags, capabilities, input_types, output_types;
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
  qo::py::LazyDict metadata;
  py::object parent_agent_id;
  qo::py::LazyList child_agent_ids;
  py::object team_id;
  qo::py::LazyDict config;
  qo::py::LazyList secrets;
};

struct RoutingRequest {
  py::object request_id, capability;
  py::object domain;
  qo::py::LazyList required_capabilities;
  py::object preferred_agent_id;
  qo::py::LazyList exclude_agent_ids;
  qo::py::LazyDict metadata;
};

struct RoutingResult {
  py::object request_id;
  py::object selected_agent;
  py::object routing_score;
  py::object strategy;
  qo::py::LazyList alternatives;
  qo::py::LazyDict metadata;
};

struct DelegationRequest {
  py::object delegation_id, source_agent_id, target_agent_id;
  py::object capability;
  qo::py::LazyDict task_input;
  py::object timeout;
  py::object retry_count;
  py::object max_retries;
  qo::py::LazyDict metadata;
};

struct DelegationResult {
  py::object delegation_id;
  py::object status;
  qo::py::LazyDict output;
  py::object error;
  py::object duration_ms;
  qo::py::LazyDict metadata;
};

struct SharedOrganizationContext {
  py::object organization_id;
  qo::py::LazyDict shared_data, metadata;
};

struct AgentLocalContext {
  py::object agent_id;
  qo::py::LazyDict local_data, metadata;
};

struct Responsibility {
  py::object responsibility_id, agent_id;
  py::object responsibility_type;
  qo::py::LazyList capabilities;
  py::object domain;
  qo::py::LazyDict metadata;
};

struct ResponsibilityConflict {
  py::object conflict_id;
  py::object responsibility_a, responsibility_b;
  py::object conflict_type;
  py::object resolution;
  qo::py::LazyDict metadata;
};

struct AgentTeam {
  py::object team_id, name, description;
  qo::py::LazyList member_agent_ids;
  py::object lead_agent_id;
  py::object domain;
  qo::py::LazyList capabilities;
  qo::py::LazyDict metadata;
};

struct OrganizationRequest {
  py::object request_id, organization_id, operation;
  py::object capability, domain, source_agent_id, target_agent_id;
  py::object task_input, metadata;
};

struct OrganizationResult {
  py::object request_id, organization_id, status;
  py::object routing_result, delegation_result;
  qo::py::LazyList agents, teams;
  qo::py::LazyDict metadata;
};

struct PolicyRule {
  py::object rule_id;
  py::object rule_type;
  py::object condition;
  py::object action;
  py::object priority;
  py::object enabled;
  qo::py::LazyDict metadata;
};

struct OrganizationPolicies {
  qo::py::LazyList delegation_policies;
  qo::py::LazyList routing_policies;
  qo::py::LazyList security_policies;
  qo::py::LazyList capability_policies;
  qo::py::LazyList team_policies;
  qo::py::LazyList priority_policies;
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
