// quarlo.observability.audit.events: `AuditEvent`, the audit log's event record.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::observability::audit::events {
namespace py = pybind11;
namespace {

// One per audited operation, most without metadata: the dict is made on first read, and an event of
// texts, times and plain values stays out of the cyclic collector.
struct AuditEvent {
  std::string event_id;
  std::string event_type;
  // Held as a Python object. AuditLogger fills it with the current UTC time and later compares and
  // sorts by it, so the timestamps in one log must be comparable with each other.
  py::object timestamp;
  // An empty optional stands for None, which is what AuditLogger passes when the caller names no
  // actor. event_type and action are plain strings and have no such state.
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_type;
  std::optional<std::string> target_type;
  std::optional<std::string> target_id;
  std::string action;
  // Kept as whatever Python objects the caller gave, not turned into text.
  py::object old_value;
  py::object new_value;
  std::optional<std::string> trace_id;
  std::optional<std::string> request_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> session_id;
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;
  qo::py::LazyDict metadata;
  // AuditLogger does not set this, so the events it logs carry the default None.
  std::optional<std::string> checksum;
};

}  // namespace
}  // namespace qo::mod::observability::audit::events

namespace qo::modules {

// Only the last four fields are registered with a default. The optional ones before them, such as
// actor_id and trace_id, have none, so AuditLogger passes them by name even when they are None.
void BindObservabilityAuditEvents(py::module_& m) {
  using ::qo::mod::observability::audit::events::AuditEvent;
  m.doc() = "`AuditEvent`: one event of the audit log.";
  qo::py::Record<AuditEvent>(m, "AuditEvent", "One audited operation: who did what to which target, and when.")
      .field("event_id", &AuditEvent::event_id)
      .field("event_type", &AuditEvent::event_type)
      .field("timestamp", &AuditEvent::timestamp)
      .field("actor_id", &AuditEvent::actor_id)
      .field("actor_type", &AuditEvent::actor_type)
      .field("target_type", &AuditEvent::target_type)
      .field("target_id", &AuditEvent::target_id)
      .field("action", &AuditEvent::action)
      .field("old_value", &AuditEvent::old_value)
      .field("new_value", &AuditEvent::new_value)
      .field("trace_id", &AuditEvent::trace_id)
      .field("request_id", &AuditEvent::request_id)
      .field("conversation_id", &AuditEvent::conversation_id)
      .field("session_id", &AuditEvent::session_id)
      .field("ip_address", &AuditEvent::ip_address, qo::py::kNone)
      .field("user_agent", &AuditEvent::user_agent, qo::py::kNone)
      .field("metadata", &AuditEvent::metadata, qo::py::kNewDict)
      .field("checksum", &AuditEvent::checksum, qo::py::kNone)
      .untracked_while_atomic();
}

}  // namespace qo::modules
