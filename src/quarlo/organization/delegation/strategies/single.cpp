// quarlo.organization.delegation.strategies.single: SingleStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

// Exposes SingleStrategy as a Python module's one exported name. The kind passed to the shared
// binder selects the body that execute runs, and the record module is imported ahead of the
// binding.
void BindOrganizationDelegationStrategiesSingle(py::module_& m) {
  namespace organization_delegation = qo::mod::organization::delegation;
  m.doc() = "SingleStrategy: a delegation strategy.";
  qo::py::ImportModule("quarlo.organization.types.models");
  organization_delegation::BindDelegationStrategy(m, organization_delegation::StrategyKind::kSingle, "SingleStrategy");
  m.attr("__all__") = py::list(py::make_tuple("SingleStrategy"));
}

}  // namespace qo::modules
