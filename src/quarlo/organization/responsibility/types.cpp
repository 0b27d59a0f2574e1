// quarlo.organization.responsibility.types: ResponsibilityAssignment, a record assigning capabilities to an agent.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::responsibility::types {
namespace py = pybind11;
// Holds two ids, a list of capabilities and a metadata dict, and binds them as the fields of a
// Python record; it has no behaviour of its own.
struct ResponsibilityAssignment {
  std::string responsibility_id;
  std::string agent_id;
  qo::py::CoercedLazyList capabilities;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::responsibility::types

namespace qo::modules {

void BindOrganizationResponsibilityTypes(py::module_& m) {
  using qo::mod::organization::responsibility::types::ResponsibilityAssignment;
  m.doc() = "ResponsibilityAssignment: A record assigning capabilities to an agent.";
  // Members reach Python only through the field calls below, so a member added to the struct needs
  // its own line here. Each call also carries the field's default, which lets a record be built
  // from just some of its values.
  qo::py::Record<ResponsibilityAssignment>(m, "ResponsibilityAssignment", "A record assigning capabilities to an agent.")
      .untracked_while_atomic()
      .field("responsibility_id", &ResponsibilityAssignment::responsibility_id, std::string())
      .field("agent_id", &ResponsibilityAssignment::agent_id, std::string())
      .field("capabilities", &ResponsibilityAssignment::capabilities, qo::py::kNewList)
      .field("metadata", &ResponsibilityAssignment::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
