// quarlo.organization.delegation.strategies.parallel: ParallelStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

// Binds the parallel strategy through the helper all the strategy modules here share; only the
// kind and the class name are its own. The request and result models are imported first.
void BindOrganizationDelegationStrategiesParallel(py::module_& m) {
  namespace organization_delegation = qo::mod::organization::delegation;
  m.doc() = "ParallelStrategy: a delegation strategy.";
  qo::py::ImportModule("quarlo.organization.types.models");
  organization_delegation::BindDelegationStrategy(m, organization_delegation::StrategyKind::kParallel, "ParallelStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ParallelStrategy"));
}

}  // namespace qo::modules
