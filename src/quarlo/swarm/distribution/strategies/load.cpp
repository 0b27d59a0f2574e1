// quarlo.swarm.distribution.strategies.load: LoadStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Binds LoadStrategy through the shared BindDistributionStrategy and also exposes its load ratio
// to Python.
void BindSwarmDistributionStrategiesLoad(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "LoadStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kLoad, "LoadStrategy");
  // The floor of 1 avoids a division by zero: load 2 with max_concurrent 0 gives 2 / 1 = 2.
  qo::py::DefFunction(m, "_ratio", qo::py::MakeFast("_ratio", [](py::object org) { return swarm_distribution::LoadRatio(org); }), "org",
                      "current_load / max(max_concurrent, 1).");
  m.attr("__all__") = py::list(py::make_tuple("LoadStrategy"));
}

}  // namespace qo::modules
