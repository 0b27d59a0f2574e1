// quarlo.swarm.registry.types: RegistryEntry, an organization id paired with a descriptor.
#include "bridge/bridge.hpp"

namespace qo::mod::swarm::registry::types {
// Binds a plain record with defaults for all three fields: an empty id, None and a new dict. The
// id is held as a C++ string, while descriptor and metadata are references to Python objects;
// nothing here compares the id with the descriptor's own.
struct RegistryEntry {
  std::string organization_id;
  pybind11::object descriptor;
  pybind11::dict metadata;
};
}  // namespace qo::mod::swarm::registry::types

namespace qo::modules {

void BindSwarmRegistryTypes(py::module_& m) {
  using qo::mod::swarm::registry::types::RegistryEntry;
  m.doc() = "RegistryEntry: an organization id paired with a descriptor.";
  qo::py::Record<RegistryEntry>(m, "RegistryEntry", "An organization id paired with a descriptor (any value).")
      .field("organization_id", &RegistryEntry::organization_id, std::string())
      .field("descriptor", &RegistryEntry::descriptor, qo::py::kNone)
      .field("metadata", &RegistryEntry::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
