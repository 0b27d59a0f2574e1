// quarlo.organization.delegation.strategies.sequential: SequentialStrategy.
#include "quarlo/organization/delegation/strategies/strategy.hpp"

namespace qo::modules {

// Binds SequentialStrategy into its Python module by handing kSequential to the shared binder. The
// models module is imported before the class is bound, because the strategy body reads and creates
// that module's request and result records.
void BindOrganizationDelegationStrategiesSequential(py::module_& m) {
  namespace organization_delegation = qo::mod::organization::delegation;
  m.doc() = "SequentialStrategy: a delegation strategy.";
  qo::py::ImportModule("quarlo.organization.types.models");
  organization_delegation::BindDelegationStrategy(m, organization_delegation::StrategyKind::kSequential, "SequentialStrategy");
  m.attr("__all__") = py::list(py::make_tuple("SequentialStrategy"));
}

}  // namespace qo::modules
