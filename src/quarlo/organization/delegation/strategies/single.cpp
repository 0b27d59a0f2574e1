// quarlo.organization.delegation.strategies.single: SingleStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

void BindOrganizationDelegationStrategiesSingle(py::module_& m) {
  namespace d = qo::mod::organization::delegation;
  m.doc() = "SingleStrategy: a delegation strategy.";
  py::module_::import("quarlo.organization.types.models");
  d::BindDelegationStrategy(m, d::StrategyKind::kSingle, "SingleStrategy");
  m.attr("__all__") = py::list(py::make_tuple("SingleStrategy"));
}

}  // namespace qo::modules
