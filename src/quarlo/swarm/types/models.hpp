// The swarm records that other swarm modules build or read from C++ (configuration coercion makes
// SwarmConfig records; distribution reads OrganizationDescriptor fields directly; governance reads requests and rules); the other records of quarlo.swarm.types.models live only in models.cpp. Every
// field holds exactly the Python object it was given.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::models {
namespace py = pybind11;

struct OrganizationDescriptor {
  py::object organization_id, name, description, domain, capabilities, agent_ids, status, priority, cost_per_request, avg_latency_ms, confidence, current_load, max_concurrent, available, metadata;
};

// The governance records the swarm manager and the policy manager read on every gated call.
struct PolicyRule {
  py::object rule_id, rule_type, condition, action, priority, enabled, metadata;
};
struct SwarmRequest {
  py::object request_id, operation, organization_id, participants, task, metadata;
};
struct SwarmResult {
  py::object request_id, status, output, metadata;
};

struct SwarmConfig {
  py::object enabled, default_collaboration_strategy, default_distribution_strategy, default_consensus_strategy, max_organizations, max_sessions, session_timeout, max_audit_entries, max_proposals, max_conflicts, max_status_entries, max_pending_requests, max_namespaces, metadata;
};

}  // namespace qo::mod::swarm::models
