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
