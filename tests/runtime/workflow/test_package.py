import pytest

import quarlo.runtime.workflow as wf
from quarlo.errors.base import QuarloError
from quarlo.runtime.workflow import contracts, edges, errors, interfaces, observability, registry, state_machine

EXPECTED = [
    "EdgeDefinition", "NodeDefinition", "NodeOutput", "NodeState", "NodeStatus", "NodeUsage", "WorkflowChunk",
    "WorkflowContext", "WorkflowDefinition", "WorkflowDescriptor", "WorkflowError", "WorkflowInstance",
    "WorkflowRequest", "WorkflowResult", "WorkflowStatus", "WorkflowUsage", "WorkflowCancelledError",
    "WorkflowNodeFailedError", "WorkflowNotFoundError", "WorkflowTimeoutError", "WorkflowValidationError",
    "WorkflowCheckpointInterface", "WorkflowEdgeInterface", "WorkflowEngineInterface", "WorkflowNodeInterface",
    "WorkflowRegistryInterface", "WorkflowRuntimeInterface", "NodeStateMachine", "WorkflowStateMachine",
    "WorkflowEngine", "AgentNode", "DecisionNode", "HumanApprovalNode", "KnowledgeNode", "MemoryNode", "ModelNode",
    "PromptNode", "ToolNode", "MapNode", "SubworkflowNode",
    "ConditionEdge", "FailureEdge", "SuccessEdge", "InMemoryWorkflowRegistry", "InMemoryCheckpointManager",
    "WorkflowRuntime", "WorkflowObservability",
]


def test_exports_in_order_without_repeats():
    assert wf.__all__ == EXPECTED and len(set(wf.__all__)) == len(wf.__all__)
    for name in wf.__all__:
        assert hasattr(wf, name)


@pytest.mark.parametrize("module", [contracts, errors, interfaces, state_machine, edges, registry, observability])
def test_exports_are_the_defining_modules_objects(module):
    for name in module.__all__:
        if name in wf.__all__ and not (module is errors and name == "WorkflowError"):
            assert getattr(wf, name) is getattr(module, name)


def test_workflow_error_of_the_package_is_the_record():
    assert wf.WorkflowError is contracts.WorkflowError
    assert not issubclass(wf.WorkflowError, BaseException)
    assert issubclass(errors.WorkflowError, QuarloError)
    for name in ("WorkflowCancelledError", "WorkflowNodeFailedError", "WorkflowNotFoundError",
                 "WorkflowTimeoutError", "WorkflowValidationError"):
        assert issubclass(getattr(wf, name), errors.WorkflowError)


def test_names_reached_only_through_their_modules():
    for name in ("register_reducer", "apply_writes", "matches", "WORKFLOW_TRANSITIONS", "WorkflowExecutionRecord",
                 "SQLiteCheckpointManager"):
        assert name not in wf.__all__
