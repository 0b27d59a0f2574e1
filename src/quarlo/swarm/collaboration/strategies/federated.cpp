// quarlo.swarm.collaboration.strategies.federated: FederatedStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Binds the strategy that gives each participant its own share of the work, and exposes the
// splitting step as a separate function.
void BindSwarmCollaborationStrategiesFederated(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "FederatedStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kFederated, "FederatedStrategy");
  // Calls the same Partition that the strategy runs, so the split can be examined without calling
  // a participant.
  qo::py::DefFunction(m, "_partition", qo::py::MakeFast("_partition", [](py::object request) {
                        return py::object(collaboration_strategies::Partition(request));
                      }),
                      "request", "Participant id -> task input: explicit \"partitions\", else dealt \"items\", else the task.");
  m.attr("__all__") = py::list(py::make_tuple("FederatedStrategy"));
}

}  // namespace qo::modules
