// quarlo.organization.delegation.strategies.conditional: ConditionalStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

// Makes the conditional strategy available to Python by passing its kind to the shared
// BindDelegationStrategy. The models module is imported before that call, and the branching logic
// itself is not in this function.
void BindOrganizationDelegationStrategiesConditional(py::module_& m) {
  namespace organization_delegation = qo::mod::organization::delegation;
  m.doc() = "ConditionalStrategy: a delegation strategy.";
  qo::py::ImportModule("quarlo.organization.types.models");
  organization_delegation::BindDelegationStrategy(m, organization_delegation::StrategyKind::kConditional, "ConditionalStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ConditionalStrategy"));
}

}  // namespace qo::modules
