// quarlo.runtime.workflow: the public entry to the workflow area. Loading it loads the area's
// modules and binds their public names here; it creates, registers and reads nothing itself.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeWorkflow(py::module_& m) {
  // The reducer names behave as in these examples. With "append", a channel holding [1] becomes
  // [1, 2] when 2 is written and [1, 2, 3] when [2, 3] is written: a list is joined, not nested.
  // With "add", writing 2 to an unset channel gives 0 + 2 = 2. With "merge", {"a": 1} and {"a": 2}
  // give {"a": 2}. This text may mention names that are not bound here, such as register_reducer;
  // the table below decides what is exported.
  m.doc() = "The workflow area: definitions and run records, contracts, exceptions, state machines, the engine, "
            "node kinds, edge evaluators, the in-memory registry, checkpoint stores, the runtime and run "
            "observability.\n\n"
            "References: a text in a node's config that starts with \"$input.<key>\" (the run's input),\n"
            "\"$nodes.<node>.<key>\" (a key of an earlier node's output; only the first dot after the node name\n"
            "separates), \"$channels.<name>\" or \"$state.<name>\" (a channel) or \"$var.<name>\" (the definition's\n"
            "variables) is replaced by that value; a missing key fails the node. A node's config[\"writes\"] maps\n"
            "channel names to values (references allowed), applied when the node succeeds through each channel's\n"
            "reducer in WorkflowDefinition.channels: \"last\" (the default), \"append\", \"add\", \"merge\", or one\n"
            "added with channels.register_reducer; channel_defaults gives starting values.\n\n"
            "`WorkflowRuntime.resume` re-runs only a run that is waiting (for a human-approval key in its input);\n"
            "`execute(resume_from=...)` restores channels only from an instance the runtime already holds: after a\n"
            "restart, `resume(workflow_id)` rebuilds a run from its latest checkpoint first (see resume).\n"
            "Memory: a runtime keeps every run's instance for its life, and InMemoryCheckpointManager every\n"
            "checkpoint for the process's life (about 15 KB per run of a 3-node workflow), so a service keeps\n"
            "checkpoints in SQLiteCheckpointManager, deletes finished runs' checkpoints (`delete_checkpoints`) and\n"
            "builds a runtime per unit of work; a later runtime resumes waiting runs from their checkpoints.";
  // The defining modules, in the order of their module paths.
  for (const char* module :
       {"quarlo.runtime.workflow.checkpoint", "quarlo.runtime.workflow.contracts", "quarlo.runtime.workflow.edges",
       "quarlo.runtime.workflow.engine", "quarlo.runtime.workflow.errors", "quarlo.runtime.workflow.interfaces",
       "quarlo.runtime.workflow.nodes", "quarlo.runtime.workflow.nodes.map", "quarlo.runtime.workflow.nodes.subworkflow",
       "quarlo.runtime.workflow.observability", "quarlo.runtime.workflow.registry", "quarlo.runtime.workflow.runtime",
       "quarlo.runtime.workflow.state_machine"}) {
    // The list is sorted by path, not by dependency, so a module here cannot count on a later one
    // having been loaded by this loop. Each module that kNames refers to also appears in it; keep
    // that true when a name from a new module is added.
    qo::py::LoadModule(module);
  }
  // One export: the module that defines the name, and the name itself. Both pointers refer to
  // string literals, which live as long as the program, so the table copies and frees nothing.
  struct Name {
    const char* module;
    const char* name;
  };
  static constexpr const char* kContracts = "quarlo.runtime.workflow.contracts";
  static constexpr const char* kErrors = "quarlo.runtime.workflow.errors";
  static constexpr const char* kInterfaces = "quarlo.runtime.workflow.interfaces";
  static constexpr const char* kMachines = "quarlo.runtime.workflow.state_machine";
  static constexpr const char* kEdges = "quarlo.runtime.workflow.edges";
  // The single source for both the bound attributes and `__all__`, so a new public name needs one
  // row here and nothing else in the loop below. Row order becomes the order of `__all__`. Names
  // must be unique across modules, because they all land in one namespace and a repeated row would
  // also be listed twice. The module is not always the one a name suggests: WorkflowError comes
  // from the contracts, while WorkflowTimeoutError and the other exceptions beside it come from
  // the errors module.
  static constexpr Name kNames[] = {
      {kContracts, "EdgeDefinition"},
      {kContracts, "NodeDefinition"},
      {kContracts, "NodeOutput"},
      {kContracts, "NodeState"},
      {kContracts, "NodeStatus"},
      {kContracts, "NodeUsage"},
      {kContracts, "WorkflowChunk"},
      {kContracts, "WorkflowContext"},
      {kContracts, "WorkflowDefinition"},
      {kContracts, "WorkflowDescriptor"},
      {kContracts, "WorkflowError"},
      {kContracts, "WorkflowInstance"},
      {kContracts, "WorkflowRequest"},
      {kContracts, "WorkflowResult"},
      {kContracts, "WorkflowStatus"},
      {kContracts, "WorkflowUsage"},
      {kErrors, "WorkflowCancelledError"},
      {kErrors, "WorkflowNodeFailedError"},
      {kErrors, "WorkflowNotFoundError"},
      {kErrors, "WorkflowTimeoutError"},
      {kErrors, "WorkflowValidationError"},
      {kInterfaces, "WorkflowCheckpointInterface"},
      {kInterfaces, "WorkflowEdgeInterface"},
      {kInterfaces, "WorkflowEngineInterface"},
      {kInterfaces, "WorkflowNodeInterface"},
      {kInterfaces, "WorkflowRegistryInterface"},
      {kInterfaces, "WorkflowRuntimeInterface"},
      {kMachines, "NodeStateMachine"},
      {kMachines, "WorkflowStateMachine"},
      {"quarlo.runtime.workflow.engine", "WorkflowEngine"},
      {"quarlo.runtime.workflow.nodes", "AgentNode"},
      {"quarlo.runtime.workflow.nodes", "DecisionNode"},
      {"quarlo.runtime.workflow.nodes", "HumanApprovalNode"},
      {"quarlo.runtime.workflow.nodes", "KnowledgeNode"},
      {"quarlo.runtime.workflow.nodes", "MemoryNode"},
      {"quarlo.runtime.workflow.nodes", "ModelNode"},
      {"quarlo.runtime.workflow.nodes", "PromptNode"},
      {"quarlo.runtime.workflow.nodes", "ToolNode"},
      {"quarlo.runtime.workflow.nodes.map", "MapNode"},
      {"quarlo.runtime.workflow.nodes.subworkflow", "SubworkflowNode"},
      {kEdges, "ConditionEdge"},
      {kEdges, "FailureEdge"},
      {kEdges, "SuccessEdge"},
      {"quarlo.runtime.workflow.registry", "InMemoryWorkflowRegistry"},
      {"quarlo.runtime.workflow.checkpoint", "InMemoryCheckpointManager"},
      {"quarlo.runtime.workflow.runtime", "WorkflowRuntime"},
      {"quarlo.runtime.workflow.observability", "WorkflowObservability"},
  };
  py::list all;
  for (const Name& n : kNames) {
    // The name is passed twice, as the one to import and the one to bind, so nothing is renamed.
    // The row {kEdges, "SuccessEdge"} takes SuccessEdge from quarlo.runtime.workflow.edges and
    // makes it available as quarlo.runtime.workflow.SuccessEdge.
    qo::py::ImportNameAs(m, n.module, n.name, n.name);
    all.append(n.name);
  }
  // A star import takes exactly the names in this list and fails on one that is not an attribute
  // of the module, which is why the list is filled by the loop that binds the names rather than
  // written out separately.
  m.attr("__all__") = all;
}

}  // namespace qo::modules
