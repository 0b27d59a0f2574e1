// quarlo.organization.delegation.strategies: the five delegation strategies.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the strategy classes from their submodules under one package name. Each class is
// imported before the export list is set, and the list has to name the same classes, so a strategy
// added here needs both an import line and an entry in the list.
void BindOrganizationDelegationStrategies(py::module_& m) {
  m.doc() = "The delegation strategies: how one delegation request turns into runs on target agents.";
  qo::py::ImportNames(m, "quarlo.organization.delegation.strategies.single", {"SingleStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.delegation.strategies.sequential", {"SequentialStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.delegation.strategies.parallel", {"ParallelStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.delegation.strategies.conditional", {"ConditionalStrategy"});
  qo::py::ImportNames(m, "quarlo.organization.delegation.strategies.retry", {"RetryStrategy"});
  qo::py::SetExports(m, {"SingleStrategy", "SequentialStrategy", "ParallelStrategy", "ConditionalStrategy", "RetryStrategy"});
}

}  // namespace qo::modules
