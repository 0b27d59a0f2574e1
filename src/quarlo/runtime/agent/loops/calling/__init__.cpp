// quarlo.runtime.agent.loops.calling: the tool-calling loop and its grounding rules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeAgentLoopsCalling(py::module_& m) {
  m.doc() = "The tool-calling loop.";
  qo::py::ImportNames(m, "quarlo.runtime.agent.loops.calling.tool", {"ToolCallingLoop"});
  m.attr("__all__") = py::list(py::make_tuple("ToolCallingLoop"));
}

}  // namespace qo::modules
