// quarlo.swarm.security.types: AuditEntry, one record of the swarm audit log.
#include "quarlo/swarm/security/types.hpp"

namespace qo::modules {

// Registers the AuditEntry struct as a Python record and makes it the module's one export. The
// three text fields default to an empty string and details to a dict, each through a factory and
// not a fixed value.
void BindSwarmSecurityTypes(py::module_& m) {
  using qo::mod::swarm::security::AuditEntry;
  m.doc() = "AuditEntry: one record of the swarm audit log.";
  // The struct's members are plain Python objects, so the binding itself ties no field to a type.
  qo::py::Record<AuditEntry>(m, "AuditEntry",
                             "One swarm audit record: what happened (event_type), who did it (actor), to what "
                             "(target), and the details. It carries no time: the order of a namespace's log is the "
                             "order of writing.")
      .field("event_type", &AuditEntry::event_type, qo::py::Factory([] { return py::object(py::str("")); }))
      .field("actor", &AuditEntry::actor, qo::py::Factory([] { return py::object(py::str("")); }))
      .field("target", &AuditEntry::target, qo::py::Factory([] { return py::object(py::str("")); }))
      .field("details", &AuditEntry::details, qo::py::kNewDict);
  m.attr("__all__") = py::list(py::make_tuple("AuditEntry"));
}

}  // namespace qo::modules
