// quarlo.swarm.collaboration.strategies.marketplace: MarketplaceStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Binds the strategy that lets participants bid for the task. The shared binder supplies
// constructor, `name` and `execute`, all chosen by the kind passed here.
void BindSwarmCollaborationStrategiesMarketplace(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "MarketplaceStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kMarketplace, "MarketplaceStrategy");
  m.attr("__all__") = py::list(py::make_tuple("MarketplaceStrategy"));
}

}  // namespace qo::modules
