// quarlo.organization.security.types: AuditEntry, one audit log entry: what happened, who did it, to what, with details.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::security::types {
namespace py = pybind11;
// Defines the record that the audit log stores, one per event, and exposes it to Python. Three
// strings default to empty and the details to a new dictionary, so an entry can be made with no
// arguments. Members and the Record chain below are matched by hand, so a new field needs a line
// in each.
struct AuditEntry {
  std::string event_type;
  std::string actor;
  std::string target;
  qo::py::CoercedLazyDict details;
};
}  // namespace qo::mod::organization::security::types

namespace qo::modules {

void BindOrganizationSecurityTypes(py::module_& m) {
  using qo::mod::organization::security::types::AuditEntry;
  m.doc() = "AuditEntry: One audit log entry: what happened, who did it, to what, with details.";
  qo::py::Record<AuditEntry>(m, "AuditEntry", "One audit log entry: what happened, who did it, to what, with details.")
      .untracked_while_atomic()
      .field("event_type", &AuditEntry::event_type, std::string())
      .field("actor", &AuditEntry::actor, std::string())
      .field("target", &AuditEntry::target, std::string())
      .field("details", &AuditEntry::details, qo::py::kNewDict);
}

}  // namespace qo::modules
