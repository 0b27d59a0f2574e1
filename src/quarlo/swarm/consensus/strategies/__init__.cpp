// quarlo.swarm.consensus.strategies: the seven built-in consensus strategy classes.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the strategy classes into one package namespace. Each is taken from the submodule that
// binds it instead of being bound again, since pybind11 accepts a C++ type only once. The tally
// submodule's top is not re-exported here.
void BindSwarmConsensusStrategies(py::module_& m) {
  m.doc() = "The built-in consensus strategies.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.majority_vote", {"MajorityVoteStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.weighted_vote", {"WeightedVoteStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.confidence", {"ConfidenceStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.leader", {"LeaderStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.rule", {"RuleStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.human", {"HumanStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.strategies.timeout", {"TimeoutStrategy"});
  // The one list handed to each ReExport call above becomes the package's export list.
  m.attr("__all__") = all;
}

}  // namespace qo::modules
