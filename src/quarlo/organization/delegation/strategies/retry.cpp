// quarlo.organization.delegation.strategies.retry: RetryStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

void BindOrganizationDelegationStrategiesRetry(py::module_& m) {
  namespace d = qo::mod::organization::delegation;
  m.doc() = "RetryStrategy: a delegation strategy.";
  py::module_::import("quarlo.organization.types.models");
  d::BindDelegationStrategy(m, d::StrategyKind::kRetry, "RetryStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RetryStrategy"));
}

}  // namespace qo::modules
