// quarlo.runtime.workflow.interfaces: the six abstract contracts of the workflow area. They hold no
// state; every member is abstract, and called through super() it does nothing and returns None.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds six abstract Python classes in the module `m`, one after another and each by the same
// sequence: make the class, attach its members, finish it. Nothing here runs a workflow; the
// classes only fix what an implementation must offer. Member names, parameter lists and docstrings
// are passed as plain text, so the C++ compiler does not check them against the engine's own
// declarations: a changed signature has to be changed here by hand as well.
void BindRuntimeWorkflowInterfaces(py::module_& m) {
  using qo::py::AbstractAsyncMethod;
  using qo::py::AbstractMethod;
  using qo::py::AbstractProperty;
  m.doc() = "The abstract contracts of the workflow area: runtime, engine, node executor, edge router, registry and "
            "checkpoint store.";
  // Called only for its effect, since the result is dropped: the contracts module is loaded before
  // the first class is made. The signatures below name its records, such as NodeDefinition and
  // NodeOutput.
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");

  py::object rt = qo::py::MakeAbstractClass(m, "WorkflowRuntimeInterface",
                                            "The facade through which an application runs registered workflows.");
  AbstractAsyncMethod(rt, "execute", "self, request: WorkflowRequest", "Runs the request to its end; a WorkflowResult.");
  // A plain method, unlike its neighbours: the call itself must give the stream, ready for `async
  // for`. An asynchronous method would give a coroutine, which `async for` cannot iterate.
  AbstractMethod(rt, "stream", "self, request: WorkflowRequest",
                 "Runs the request and streams its WorkflowChunk events (an asynchronous stream, not awaited).");
  AbstractAsyncMethod(rt, "start", "self, workflow_name: str, input: dict[str, Any] | None = None",
                      "Begins a run without waiting for it; its WorkflowInstance.");
  AbstractAsyncMethod(rt, "pause", "self, workflow_id: str", "Pauses the run.");
  AbstractAsyncMethod(rt, "resume", "self, workflow_id: str, input: dict[str, Any] | None = None",
                      "Continues a paused or waiting run; a WorkflowResult or None.");
  AbstractAsyncMethod(rt, "cancel", "self, workflow_id: str", "Cancels the run.");
  AbstractAsyncMethod(rt, "get_status", "self, workflow_id: str", "The run's current WorkflowStatus.");
  AbstractAsyncMethod(rt, "health_check", "self", "True when the runtime is usable.");
  // New members go above this call, which closes the class; the same holds for the five classes
  // below.
  qo::py::FinishAbstractClass(rt);

  py::object engine = qo::py::MakeAbstractClass(m, "WorkflowEngineInterface",
                                                "The scheduler that runs the graph of one workflow definition.");
  // Narrower than the compiled engine's ExecuteWorkflow, which also takes control, resume_from,
  // resume_visits and on_event. Code that knows an engine only by this contract can rely on just
  // these two arguments.
  AbstractAsyncMethod(engine, "execute_workflow", "self, definition: WorkflowDefinition, context: WorkflowContext",
                      "Runs every node of the definition in the context; a WorkflowResult.");
  AbstractAsyncMethod(engine, "execute_node", "self, node: NodeDefinition, context: WorkflowContext",
                      "Runs one node; its NodeOutput.");
  AbstractAsyncMethod(engine, "route_edge",
                      "self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext",
                      "True when the edge is followed once its source node produced `node_output`.");
  qo::py::FinishAbstractClass(engine);

  py::object node = qo::py::MakeAbstractClass(m, "WorkflowNodeInterface", "The executor of one node kind.");
  // The engine's executor map goes from node type to executor, and a node's executor is looked up
  // there by the node's type.
  AbstractProperty(node, "node_type", "The node kind this executor runs, a constant of the class.");
  // One call is one attempt. Under a retry policy that allows three attempts, validate runs once
  // and execute up to three times, so an executor must expect repeated calls for the same node.
  AbstractAsyncMethod(node, "execute", "self, node: NodeDefinition, context: WorkflowContext",
                      "Runs the node once; its NodeOutput.");
  AbstractAsyncMethod(node, "validate", "self, node: NodeDefinition",
                      "False when the node cannot run; checked once before its first attempt.");
  qo::py::FinishAbstractClass(node);

  py::object edge = qo::py::MakeAbstractClass(m, "WorkflowEdgeInterface", "The router of one edge type.");
  AbstractProperty(edge, "type", "The edge type this router decides, a constant of the class.");
  // True does not by itself queue the target: the engine also requires that it is a node of the
  // graph, is not already queued and is below its max_visits.
  AbstractAsyncMethod(edge, "evaluate", "self, edge: EdgeDefinition, node_output: NodeOutput, context: WorkflowContext",
                      "True when the edge is followed.");
  qo::py::FinishAbstractClass(edge);

  py::object registry =
      qo::py::MakeAbstractClass(m, "WorkflowRegistryInterface", "The store of workflow definitions by name and version.");
  AbstractAsyncMethod(registry, "register", "self, definition: WorkflowDefinition",
                      "Stores the definition under its name and version.");
  // Without a version, registration order decides, not the version number: after registering 2.0
  // and then 1.0, the answer is 1.0.
  AbstractAsyncMethod(registry, "get", "self, name: str, version: str | None = None",
                      "The definition of that name and version (the one registered last without a version), or None.");
  // The defaults differ in kind: tag and category start as None, but enabled starts as True, so a
  // call without arguments still passes a filter value.
  AbstractAsyncMethod(registry, "list_workflows",
                      "self, tag: str | None = None, category: str | None = None, enabled: bool = True",
                      "One WorkflowDescriptor per workflow name, narrowed by tag, category and enabled.");
  qo::py::FinishAbstractClass(registry);

  // The two optional operations appear only in this text and are not declared below, so a store
  // without them still meets the contract. For save_checkpoint_if_latest, if a caller read c1 as
  // the latest id and another writer has since saved c2, a call with c1 saves nothing and returns
  // None.
  py::object checkpoint = qo::py::MakeAbstractClass(
      m, "WorkflowCheckpointInterface",
      "The store of saved run states, as the workflow runtime calls it: every operation takes a keyword-only\n"
      "tenant_id (None: a system call, made without the keyword), and a run of a tenant is refused before it\n"
      "starts unless save_checkpoint takes it. Besides the four abstract operations the runtime uses two that\n"
      "a store may offer: list_checkpoints(workflow_id, *, tenant_id=None), the run's checkpoint ids oldest\n"
      "first, read before a run under a workflow id the caller gave; and\n"
      "save_checkpoint_if_latest(workflow_id, state, latest, *, tenant_id=None), which saves only while the\n"
      "run's latest checkpoint id is still `latest` (None: while it has none) and returns None otherwise, the\n"
      "check and the write one step. With it, a cancelled run's writes give way to a later writer's, and no run\n"
      "writes after another runtime's completed state.");
  // The bare `*` makes tenant_id keyword-only here and in the three operations below; passing it
  // by position raises a TypeError.
  AbstractAsyncMethod(checkpoint, "save_checkpoint", "self, workflow_id: str, state: Any, *, tenant_id: str | None = None",
                      "Keeps one more state of the run (as the tenant's); the new checkpoint's id.");
  AbstractAsyncMethod(checkpoint, "load_checkpoint", "self, checkpoint_id: str, *, tenant_id: str | None = None",
                      "The state saved under the id (the tenant's), or None.");
  AbstractAsyncMethod(checkpoint, "load_latest", "self, workflow_id: str, *, tenant_id: str | None = None",
                      "The run's state saved last (of the tenant), or None.");
  AbstractAsyncMethod(checkpoint, "delete_checkpoints", "self, workflow_id: str, *, tenant_id: str | None = None",
                      "Removes the run's checkpoints (of the tenant); how many there were.");
  qo::py::FinishAbstractClass(checkpoint);

  // These must match the class names given above: `from module import *` raises an AttributeError
  // for a listed name that the module lacks.
  m.attr("__all__") = py::list(py::make_tuple("WorkflowRuntimeInterface", "WorkflowEngineInterface",
                                              "WorkflowNodeInterface", "WorkflowEdgeInterface",
                                              "WorkflowRegistryInterface", "WorkflowCheckpointInterface"));
}

}  // namespace qo::modules
