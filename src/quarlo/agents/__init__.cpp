// The package `quarlo.agents`: the agent base, its registry and the factory.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindAgents(py::module_& m) {
  m.doc() = "Agents that applications write: the base class `Agent`, the `AgentRegistry` of agent classes, and "
            "`create`, which builds a registered agent by name.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.agents.base", {"Agent"});
  qo::py::ReExport(m, all, "quarlo.agents.registry", {"AgentRegistry"});
  qo::py::ReExport(m, all, "quarlo.agents.factory", {"create"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
