// quarlo.organization.registry.types: RegistryEntry, a record pairing an agent id with a descriptor.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::registry::types {
// Holds one agent id with a Python value and a metadata dict, and binds the three members as
// record fields, each with a default.
struct RegistryEntry {
  std::string agent_id;
  // Kept as a plain Python reference, so the field takes an object of whatever type the caller
  // pairs with the id.
  pybind11::object descriptor;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::registry::types

namespace qo::modules {

void BindOrganizationRegistryTypes(py::module_& m) {
  using qo::mod::organization::registry::types::RegistryEntry;
  m.doc() = "RegistryEntry: an agent id paired with a descriptor.";
  qo::py::Record<RegistryEntry>(m, "RegistryEntry", "An agent id paired with a descriptor (any value).")
      .untracked_while_atomic()
      .field("agent_id", &RegistryEntry::agent_id, std::string())
      .field("descriptor", &RegistryEntry::descriptor, qo::py::kNone)
      .field("metadata", &RegistryEntry::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
