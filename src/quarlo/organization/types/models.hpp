// The organization records as C++ structs, bound in models.cpp: the other organization modules read
// and write the built-in records' fields directly (the registry, router, delegation engine and
// managers), and reach any other object (a subclass, a look-alike) by attribute.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"

namespace qo::mod::organization {
namespace py = pybind11;

using Text = std::string;
using OptText = std::optional<std::string>;

struct AgentDescriptor {
  Text agent_id, name, version, description, agent_type, domain;
  py::list tags, capabilities, input_types, output_types;
  py::object status;
  double health_score = 1.0;
  std::int64_t priority = 10;
  double cost_per_request = 0.0;
  double avg_latency_ms = 0.0;
  double success_rate = 1.0;
  std::int64_t usage_count = 0;
  bool available = true;
  std::int64_t max_concurrent = 10;
  std::int64_t current_load = 0;
  py::dict metadata;
  OptText parent_agent_id;
  py::list child_agent_ids;
  OptText team_id;
  py::dict config;
  py::list secrets;
};

struct RoutingRequest {
  Text request_id, capability;
  OptText domain;
  py::list required_capabilities;
  OptText preferred_agent_id;
  py::list exclude_agent_ids;
  py::dict metadata;
};

struct RoutingResult {
  Text request_id;
  py::object selected_agent;
  double routing_score = 0.0;
  py::object strategy;
  py::list alternatives;
  py::dict metadata;
};

struct DelegationRequest {
  Text delegation_id, source_agent_id, target_agent_id;
  OptText capability;
  py::dict task_input;
  double timeout = 30.0;
  std::int64_t retry_count = 0;
  std::int64_t max_retries = 3;
  py::dict metadata;
};

struct DelegationResult {
  Text delegation_id;
  py::object status;
  py::dict output;
  OptText error;
  double duration_ms = 0.0;
  py::dict metadata;
};

struct SharedOrganizationContext {
  Text organization_id;
  py::dict shared_data, metadata;
};

struct AgentLocalContext {
  Text agent_id;
  py::dict local_data, metadata;
};

struct Responsibility {
  Text responsibility_id, agent_id;
  py::object responsibility_type;
  py::list capabilities;
  Text domain;
  py::dict metadata;
};

struct ResponsibilityConflict {
  Text conflict_id;
  py::object responsibility_a, responsibility_b;
  Text conflict_type;
  OptText resolution;
  py::dict metadata;
};

struct AgentTeam {
  Text team_id, name, description;
  py::list member_agent_ids;
  OptText lead_agent_id;
  Text domain;
  py::list capabilities;
  py::dict metadata;
};

struct OrganizationRequest {
  Text request_id, organization_id, operation;
  OptText capability, domain, source_agent_id, target_agent_id;
  py::object task_input, metadata;
};

struct OrganizationResult {
  Text request_id, organization_id, status;
  py::object routing_result, delegation_result;
  py::list agents, teams;
  py::dict metadata;
};

struct PolicyRule {
  std::string rule_id;
  std::string rule_type;
  std::string condition;
  std::string action;
  std::int64_t priority = 10;
  bool enabled = true;
  py::dict metadata;
};

struct OrganizationPolicies {
  py::list delegation_policies;
  py::list routing_policies;
  py::list security_policies;
  py::list capability_policies;
  py::list team_policies;
  py::list priority_policies;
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
