// quarlo.organization.delegation.strategies.parallel: ParallelStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

void BindOrganizationDelegationStrategiesParallel(py::module_& m) {
  namespace d = qo::mod::organization::delegation;
  m.doc() = "ParallelStrategy: a delegation strategy.";
  py::module_::import("quarlo.organization.types.models");
  d::BindDelegationStrategy(m, d::StrategyKind::kParallel, "ParallelStrategy");
  m.attr("__all__") = py::list(py::make_tuple("ParallelStrategy"));
}

}  // namespace qo::modules
