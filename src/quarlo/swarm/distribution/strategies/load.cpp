// quarlo.swarm.distribution.strategies.load: LoadStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesLoad(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "LoadStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kLoad, "LoadStrategy");
  qo::py::DefFunction(m, "_ratio", qo::py::MakeFast("_ratio", [](py::object org) { return d::LoadRatio(org); }), "org",
                      "current_load / max(max_concurrent, 1).");
  m.attr("__all__") = py::list(py::make_tuple("LoadStrategy"));
}

}  // namespace qo::modules
