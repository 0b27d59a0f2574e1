// quarlo.organization.delegation.strategies.conditional: ConditionalStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

void BindOrganizationDelegationStrategiesConditional(py::module_& m) {
  namespace d = qo::mod::organization::delegation;
  m.doc() = "ConditionalStrategy: a delegation strategy.";
  py::module_::import("quarlo.organization.types.models");
  d::BindDelegationStrategy(m, d::StrategyKind::kConditional, "ConditionalStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ConditionalStrategy"));
}

}  // namespace qo::modules
