// quarlo.runtime.workflow.nodes: the node kinds of the workflow engine and their helpers. Loading it
// loads the modules of the executors it exports and binds their names here.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeWorkflowNodes(py::module_& m) {
  m.doc() = "The node kinds of the workflow engine and the helpers they rest on.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.agent", {"AgentNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.tool", {"ToolNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.memory", {"MemoryNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.knowledge", {"KnowledgeNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.prompt", {"PromptNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.model", {"ModelNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.decision", {"DecisionNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.human_approval", {"HumanApprovalNode"});
  qo::py::ReExport(m, all, "quarlo.runtime.workflow.nodes.common", {"resolve", "fail", "scope"});
  // MissingKeyError (KeyError) is reached through the helpers' module, not on the export list.
  qo::py::ImportNames(m, "quarlo.runtime.workflow.nodes.common", {"MissingKeyError"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
