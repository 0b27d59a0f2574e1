// quarlo.interfaces.ai.agent: publishes `Agent`, the agent base of `quarlo.agents.base`, as it is.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindInterfacesAiAgent(py::module_& m) {
  m.doc() = "`Agent`, the agent base of `quarlo.agents.base`.";
  qo::py::ImportNames(m, "quarlo.agents.base", {"Agent"});
  qo::py::SetExports(m, {"Agent"});
}

}  // namespace qo::modules
