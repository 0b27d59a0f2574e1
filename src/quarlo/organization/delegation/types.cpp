// quarlo.organization.delegation.types: DelegationContext, a delegation's agents and depth.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::delegation::types {
namespace py = pybind11;
// Describes one delegation by its id, its two agents, a depth and free metadata, and exposes that
// record to Python. The struct holds plain data without behaviour, and the binder below ties each
// member to a Python field of the same name.
struct DelegationContext {
  std::string delegation_id, source_agent_id, target_agent_id;
  std::int64_t depth = 0;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::delegation::types

namespace qo::modules {

// The defaults given here are empty ids and depth 0, matching the struct's own, and kNewDict for
// the metadata. A new member needs a field line here before Python can see it.
void BindOrganizationDelegationTypes(py::module_& m) {
  using qo::mod::organization::delegation::types::DelegationContext;
  m.doc() = "DelegationContext: a delegation's source and target agents and its depth.";
  qo::py::Record<DelegationContext>(m, "DelegationContext", "A delegation's source and target agents and its depth.")
      .untracked_while_atomic()
      .field("delegation_id", &DelegationContext::delegation_id, std::string())
      .field("source_agent_id", &DelegationContext::source_agent_id, std::string())
      .field("target_agent_id", &DelegationContext::target_agent_id, std::string())
      .field("depth", &DelegationContext::depth, std::int64_t{0})
      .field("metadata", &DelegationContext::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
