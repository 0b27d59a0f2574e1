// quarlo.runtime.agent.loops: the chat, ReAct and tool-calling loops, and the helpers they share.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeAgentLoops(py::module_& m) {
  m.doc() = "The agent loops: chat, ReAct and native tool calling.";
  py::module_ common = py::module_::import("quarlo.runtime.agent.loops.common");
  for (const char* name : {"_error_result", "_instructions", "_load_history", "_options", "_record_turn"}) {
    m.attr(name) = common.attr(name);
  }
  py::list all;
  const char* sources[][2] = {{"quarlo.runtime.agent.loops.chat", "ChatLoop"},
                              {"quarlo.runtime.agent.loops.react", "ReActLoop"},
                              {"quarlo.runtime.agent.loops.calling", "ToolCallingLoop"}};
  for (auto& s : sources) {
    if (qo::py::FindModule(s[0]) == nullptr) continue;
    m.attr(s[1]) = py::module_::import(s[0]).attr(s[1]);
    all.append(py::str(s[1]));
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
