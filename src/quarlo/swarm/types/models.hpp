// The swarm records that other swarm modules build or read from C++ (configuration coercion makes
// SwarmConfig records; distribution reads OrganizationDescriptor fields directly; the communication
// runtime stamps, copies and files Message records; consensus and conflict resolution read proposals,
// votes and conflicts and make resolutions; governance reads requests and rules); the other records
// of quarlo.swarm.types.models live only in models.cpp. Every field holds exactly the Python object
// it was given. A Message's two maps are deferred fields (bridge/record_fields.hpp), so that a
// message the runtime makes holding only texts, numbers and its enumeration members stays out of the
// cyclic collector (a mailbox read's holds the maps' items until they are read): the communication
// runtime reads them through its Get (communication/runtime_state.hpp), which makes the dict and
// tracks the message again, or through Peek for a read that keeps nothing, and stores into the
// other fields through its Set, which tells the record kit.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::models {
namespace py = pybind11;

struct OrganizationDescriptor {
  py::object organization_id, name, description, domain, capabilities, agent_ids, status, priority, cost_per_request, avg_latency_ms, confidence, current_load, max_concurrent, available, metadata;
};

struct Message {
  py::object message_id, sender_id, receiver_id;
  qo::py::LazyDict content;
  py::object message_type, status;
  qo::py::LazyDict metadata;
  py::object correlation_id;
};

struct MessageEnvelope {
  py::object message, delivery_guarantee, ttl, retry_count, metadata;
};

struct Proposal {
  py::object proposal_id, organization_id, proposal_type, content, confidence, metadata;
};

struct Vote {
  py::object vote_id, proposal_id, organization_id, vote_value, confidence, reasoning, metadata;
};

struct Conflict {
  py::object conflict_id, organization_a, organization_b, conflict_type, description, resolution, metadata;
};

struct ConflictResolution {
  py::object resolution_id, conflict_id, strategy, resolution, metadata;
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
