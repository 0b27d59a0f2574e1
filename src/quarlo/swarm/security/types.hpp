// AuditEntry of the swarm audit log, for the security manager that files and copies entries.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::security {
namespace py = pybind11;

struct AuditEntry {
  py::object event_type, actor, target, details;
};

}  // namespace qo::mod::swarm::security
