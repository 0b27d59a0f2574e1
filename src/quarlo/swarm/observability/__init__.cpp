// quarlo.swarm.observability: the swarm's telemetry names and span recorder.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers one public name from each of three submodules into the package's own namespace and
// defines nothing itself. A name listed in the final export call needs its matching import above
// it.
void BindSwarmObservability(py::module_& m) {
  m.doc() = "The swarm's event and metric name tables and its span recorder.";
  qo::py::ImportNames(m, "quarlo.swarm.observability.events", {"SWARM_EVENTS"});
  qo::py::ImportNames(m, "quarlo.swarm.observability.metrics", {"SWARM_METRICS"});
  qo::py::ImportNames(m, "quarlo.swarm.observability.tracing", {"SwarmTracing"});
  qo::py::SetExports(m, {"SWARM_EVENTS", "SWARM_METRICS", "SwarmTracing"});
}

}  // namespace qo::modules
