// quarlo.organization.delegation.strategies.retry: RetryStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

// Binds the retry strategy by its kind, after importing the models module. It is separate from the
// engine's `retry` method, which sends a remembered request through Delegate again.
void BindOrganizationDelegationStrategiesRetry(py::module_& m) {
  namespace organization_delegation = qo::mod::organization::delegation;
  m.doc() = "RetryStrategy: a delegation strategy.";
  qo::py::ImportModule("quarlo.organization.types.models");
  organization_delegation::BindDelegationStrategy(m, organization_delegation::StrategyKind::kRetry, "RetryStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RetryStrategy"));
}

}  // namespace qo::modules
