import pytest

from quarlo.runtime.workflow.contracts import NodeStatus, WorkflowStatus
from quarlo.runtime.workflow.state_machine import (NODE_TRANSITIONS, WORKFLOW_TRANSITIONS, NodeStateMachine,
                                                   WorkflowStateMachine)

W = WorkflowStatus
N = NodeStatus


def test_tables():
    assert list(WORKFLOW_TRANSITIONS) == [W.CREATED, W.QUEUED, W.RUNNING, W.WAITING, W.PAUSED, W.COMPLETED,
                                          W.FAILED, W.CANCELLED]
    assert WORKFLOW_TRANSITIONS[W.RUNNING] == {W.WAITING, W.PAUSED, W.COMPLETED, W.FAILED, W.CANCELLED}
    assert WORKFLOW_TRANSITIONS[W.COMPLETED] == set() and WORKFLOW_TRANSITIONS[W.FAILED] == {W.RUNNING}
    assert list(NODE_TRANSITIONS) == list(N)
    assert NODE_TRANSITIONS[N.FAILED] == {N.RETRYING} and NODE_TRANSITIONS[N.SKIPPED] == set()


def walk(machine, path):
    for s in path:
        machine.transition(s)


def test_workflow_machine_follows_the_table_everywhere():
    for start, allowed in WORKFLOW_TRANSITIONS.items():
        for target in W:
            m = WorkflowStateMachine()
            path = {W.CREATED: [], W.QUEUED: [W.QUEUED], W.RUNNING: [W.RUNNING],
                    W.WAITING: [W.RUNNING, W.WAITING], W.PAUSED: [W.RUNNING, W.PAUSED],
                    W.COMPLETED: [W.RUNNING, W.COMPLETED], W.FAILED: [W.RUNNING, W.FAILED],
                    W.CANCELLED: [W.QUEUED, W.CANCELLED]}[start]
            walk(m, path)
            assert m.status is start
            if target in allowed:
                m.transition(target)
                assert m.status is target
            else:
                with pytest.raises(ValueError) as info:
                    m.transition(target)
                assert str(info.value) == f"Invalid transition: {start.value} \u2192 {target.value}"
                assert m.status is start


def test_workflow_machine_cases():
    m = WorkflowStateMachine()
    assert m.status is W.CREATED
    with pytest.raises(ValueError, match="^Invalid transition: created → completed$"):
        m.transition(W.COMPLETED)
    m.transition("running")
    assert m.status is W.RUNNING
    with pytest.raises(ValueError, match="running → running"):
        m.transition(W.RUNNING)
    with pytest.raises(ValueError, match="running → bogus"):
        m.transition("bogus")
    with pytest.raises(ValueError, match="running → 3"):
        m.transition(3)


def test_node_machine():
    m = NodeStateMachine()
    assert m.status is N.PENDING
    walk(m, [N.RUNNING, N.FAILED])
    with pytest.raises(ValueError) as info:
        m.transition(N.RUNNING)
    assert str(info.value) == "Invalid node transition: failed → running" and m.status is N.FAILED
    walk(m, [N.RETRYING, N.RUNNING, N.COMPLETED])
    assert m.status is N.COMPLETED
    s = NodeStateMachine()
    s.transition(N.SKIPPED)
    for target in N:
        with pytest.raises(ValueError):
            s.transition(target)
    with pytest.raises(ValueError, match="pending → paused"):
        NodeStateMachine().transition(W.PAUSED)
