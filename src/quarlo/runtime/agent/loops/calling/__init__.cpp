// quarlo.runtime.agent.loops.calling: the tool-calling loop and its grounding rules.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeAgentLoopsCalling(py::module_& m) {
  m.doc() = "The tool-calling loop.";
  m.attr("ToolCallingLoop") = py::module_::import("quarlo.runtime.agent.loops.calling.tool").attr("ToolCallingLoop");
  m.attr("__all__") = py::list(py::make_tuple("ToolCallingLoop"));
}

}  // namespace qo::modules
