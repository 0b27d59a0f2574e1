// quarlo.swarm.collaboration.strategies.marketplace: MarketplaceStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmCollaborationStrategiesMarketplace(py::module_& m) {
  namespace s = qo::mod::swarm::collaboration::strategies;
  m.doc() = "MarketplaceStrategy: a collaboration strategy.";
  s::BindCollaborationStrategy(m, s::CollabKind::kMarketplace, "MarketplaceStrategy");
  m.attr("__all__") = py::list(py::make_tuple("MarketplaceStrategy"));
}

}  // namespace qo::modules
