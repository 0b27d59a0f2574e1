"""The workflow area: definitions and run records, contracts, exceptions, state machines, the engine, node kinds, edge evaluators, the in-memory registry, checkpoint stores, the runtime and run observability.

References: a text in a node's config that starts with "$input.<key>" (the run's input),
"$nodes.<node>.<key>" (a key of an earlier node's output; only the first dot after the node name
separates), "$channels.<name>" or "$state.<name>" (a channel) or "$var.<name>" (the definition's
variables) is replaced by that value; a missing key fails the node. A node's config["writes"] maps
channel names to values (references allowed), applied when the node succeeds through each channel's
reducer in WorkflowDefinition.channels: "last" (the default), "append", "add", "merge", or one
added with channels.register_reducer; channel_defaults gives starting values.

`WorkflowRuntime.resume` re-runs only a run that is waiting (for a human-approval key in its input);
`execute(resume_from=...)` restores channels only from an instance the runtime already holds: after a
restart, `resume(workflow_id)` rebuilds a run from its latest checkpoint first (see resume).
Memory: a runtime keeps every run's instance for its life, and InMemoryCheckpointManager every
checkpoint for the process's life (about 15 KB per run of a 3-node workflow), so a service keeps
checkpoints in SQLiteCheckpointManager, deletes finished runs' checkpoints (`delete_checkpoints`) and
builds a runtime per unit of work; a later runtime resumes waiting runs from their checkpoints."""
from quarlo.runtime.workflow.contracts import (EdgeDefinition as EdgeDefinition, NodeDefinition as NodeDefinition,
                                               NodeOutput as NodeOutput, NodeState as NodeState,
                                               NodeStatus as NodeStatus, NodeUsage as NodeUsage,
                                               WorkflowChunk as WorkflowChunk, WorkflowContext as WorkflowContext,
                                               WorkflowDefinition as WorkflowDefinition,
                                               WorkflowDescriptor as WorkflowDescriptor,
                                               WorkflowError as WorkflowError, WorkflowInstance as WorkflowInstance,
                                               WorkflowRequest as WorkflowRequest, WorkflowResult as WorkflowResult,
                                               WorkflowStatus as WorkflowStatus, WorkflowUsage as WorkflowUsage)
from quarlo.runtime.workflow.errors import (WorkflowCancelledError as WorkflowCancelledError,
                                            WorkflowNodeFailedError as WorkflowNodeFailedError,
                                            WorkflowNotFoundError as WorkflowNotFoundError,
                                            WorkflowTimeoutError as WorkflowTimeoutError,
                                            WorkflowValidationError as WorkflowValidationError)
from quarlo.runtime.workflow.interfaces import (WorkflowCheckpointInterface as WorkflowCheckpointInterface,
                                                WorkflowEdgeInterface as WorkflowEdgeInterface,
                                                WorkflowEngineInterface as WorkflowEngineInterface,
                                                WorkflowNodeInterface as WorkflowNodeInterface,
                                                WorkflowRegistryInterface as WorkflowRegistryInterface,
                                                WorkflowRuntimeInterface as WorkflowRuntimeInterface)
from quarlo.runtime.workflow.state_machine import (NodeStateMachine as NodeStateMachine,
                                                   WorkflowStateMachine as WorkflowStateMachine)
from quarlo.runtime.workflow.edges import (ConditionEdge as ConditionEdge, FailureEdge as FailureEdge,
                                           SuccessEdge as SuccessEdge)
from quarlo.runtime.workflow.registry import (InMemoryWorkflowRegistry as InMemoryWorkflowRegistry)
from quarlo.runtime.workflow.engine import WorkflowEngine as WorkflowEngine
from quarlo.runtime.workflow.nodes import (AgentNode as AgentNode, DecisionNode as DecisionNode,
                                           HumanApprovalNode as HumanApprovalNode, KnowledgeNode as KnowledgeNode,
                                           MemoryNode as MemoryNode, ModelNode as ModelNode, PromptNode as PromptNode,
                                           ToolNode as ToolNode)
from quarlo.runtime.workflow.nodes.map import MapNode as MapNode
from quarlo.runtime.workflow.nodes.subworkflow import SubworkflowNode as SubworkflowNode
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager as InMemoryCheckpointManager
from quarlo.runtime.workflow.runtime import WorkflowRuntime as WorkflowRuntime
from quarlo.runtime.workflow.observability import (WorkflowObservability as WorkflowObservability)

__all__ = ["EdgeDefinition", "NodeDefinition", "NodeOutput", "NodeState", "NodeStatus", "NodeUsage", "WorkflowChunk",
           "WorkflowContext", "WorkflowDefinition", "WorkflowDescriptor", "WorkflowError", "WorkflowInstance",
           "WorkflowRequest", "WorkflowResult", "WorkflowStatus", "WorkflowUsage", "WorkflowCancelledError",
           "WorkflowNodeFailedError", "WorkflowNotFoundError", "WorkflowTimeoutError", "WorkflowValidationError",
           "WorkflowCheckpointInterface", "WorkflowEdgeInterface", "WorkflowEngineInterface", "WorkflowNodeInterface",
           "WorkflowRegistryInterface", "WorkflowRuntimeInterface", "NodeStateMachine", "WorkflowStateMachine",
           "WorkflowEngine", "AgentNode", "DecisionNode", "HumanApprovalNode", "KnowledgeNode", "MemoryNode", "ModelNode",
           "PromptNode", "ToolNode", "MapNode",
           "SubworkflowNode",
           "ConditionEdge", "FailureEdge", "SuccessEdge", "InMemoryWorkflowRegistry", "InMemoryCheckpointManager",
           "WorkflowRuntime", "WorkflowObservability"]
