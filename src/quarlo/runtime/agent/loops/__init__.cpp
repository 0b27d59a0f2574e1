// quarlo.runtime.agent.loops: the chat, ReAct and tool-calling loops, and the helpers they share.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeAgentLoops(py::module_& m) {
  m.doc() = "The agent loops: chat, ReAct and native tool calling.";
  qo::py::ImportNames(m, "quarlo.runtime.agent.loops.common",
                      {"_error_result", "_instructions", "_load_history", "_options", "_record_turn"});
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.agent.loops.chat", {"ChatLoop"});
  qo::py::ReExport(m, all, "quarlo.runtime.agent.loops.react", {"ReActLoop"});
  qo::py::ReExport(m, all, "quarlo.runtime.agent.loops.calling", {"ToolCallingLoop"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
