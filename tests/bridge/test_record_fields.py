"""Records whose empty list and dict fields are made on first read.

One table over those record classes: a fresh record holds no container until a field is read (and
stays out of the cyclic collector where it holds only texts and numbers), a read gives the same
object every time and keeps what is put in it, a cycle closed through such a field is collected,
a dict the caller passed is that very dict, and copies of a record never read are equal to it.
Then records held by records: which ones leave their holder out of the collector, and why each of
the others keeps it in.
"""
import copy
import dataclasses
import datetime
import gc
import importlib
import os
import pickle
import subprocess
import sys
import weakref

import pytest

from quarlo.runtime.planning.contracts import TaskType
from quarlo.runtime.workflow import contracts as wf

# (module, class, required arguments, {lazy field: empty value}, untracked while fresh)
TABLE = [
    ("quarlo.core.types", "Request", {"id": "r1"}, {"metadata": {}}, True),
    ("quarlo.core.types", "Response", {"id": "r1", "data": "done"}, {"metadata": {}}, True),
    ("quarlo.context.base", "MemoryContext", {}, {"entries": [], "citations": [], "summaries": [], "metadata": {}},
     True),
    ("quarlo.context.base", "WorkflowContext", {}, {"state": {}, "history": [], "metadata": {}}, True),
    ("quarlo.context.base", "ConversationContext", {}, {"messages": [], "metadata": {}}, True),
    # Every part is a record of its own, always present.
    ("quarlo.context.base", "AIContext", {}, {"metadata": {}}, False),
    ("quarlo.context.ai", "KnowledgeContext", {}, {"chunks": [], "sources": []}, True),
    ("quarlo.context.ai", "AIContext", {"query": "q"}, {"metadata": {}}, True),
    ("quarlo.observability.audit.events", "AuditEvent",
     {"event_id": "e1", "event_type": "login", "timestamp": datetime.datetime(2026, 1, 1), "actor_id": None,
      "actor_type": None, "target_type": None, "target_id": None, "action": "read", "old_value": None,
      "new_value": 3, "trace_id": None, "request_id": None, "conversation_id": None, "session_id": None},
     {"metadata": {}}, True),
    ("quarlo.memory.entry", "MemoryEntry", {"id": "m1", "type": "fact", "content": "text", "timestamp": "2026-01-01"},
     {"metadata": {}}, True),
    ("quarlo.memory.retrieval", "ScoreBreakdown", {"keyword": 0.5}, {"weights": {}}, True),
    # Its default breakdown is a record of its own, so it is tracked from the start.
    ("quarlo.memory.retrieval", "RetrievalResult", {"entry": "m1", "score": 0.5, "strategy": "keyword"},
     {"metadata": {}}, False),
    ("quarlo.runtime.knowledge.processing.document", "Document", {"content": "text"}, {"metadata": {}}, True),
    ("quarlo.runtime.knowledge.processing.document", "ProcessedChunk", {"content": "text", "chunk_index": 3},
     {"embedding": [], "metadata": {}}, True),
    # Ingest's chunk (its vector None here: ingest gives it a packed one), the provider's texts held as texts.
    ("quarlo.runtime.knowledge.enrichment", "EnrichedChunk",
     {"id": "c1", "content": "text", "source_id": "s", "source_title": "T", "chunk_index": 0, "score": 0.0,
      "embedding": None}, {"metadata": {}, "entities": [], "keywords": []}, True),
    ("quarlo.runtime.evaluation.types.models", "ExecutionResult", {}, {"output": {}, "metadata": {}}, True),
    ("quarlo.runtime.evaluation.types.models", "ToolContext", {},
     {"tool_calls": [], "tool_results": [], "tool_metrics": {}}, True),
    ("quarlo.runtime.evaluation.types.models", "EvaluationScore", {"score": 0.5}, {"metadata": {}}, True),
    # Its assessment, metrics and report default to records of their own.
    ("quarlo.runtime.evaluation.types.models", "EvaluationResult", {},
     {"scores": {}, "recommendations": [], "metadata": {}}, False),
    ("quarlo.runtime.reflection.types.models", "ReflectionPolicies", {}, {"trigger_rules": [], "focus_areas": []},
     True),
    ("quarlo.runtime.reflection.types.models", "AgentContext", {}, {"agent_config": {}, "agent_metrics": {}}, True),
    ("quarlo.runtime.reflection.types.models", "ReflectionChunk", {}, {"metadata": {}}, True),
    ("quarlo.observability.tracing.span", "SpanEvent", {"name": "retry", "timestamp": 1.5}, {"attributes": {}},
     True),
    ("quarlo.swarm.types.models", "CollaborationResult", {}, {"output": {}, "participants": [], "metadata": {}},
     True),
    ("quarlo.swarm.distribution.types", "DistributionContext", {},
     {"available_organizations": [], "metadata": {}}, True),
    ("quarlo.swarm.types.models", "SecurityContext", {},
     {"permissions": [], "restrictions": [], "metadata": {}}, True),
    ("quarlo.tools.contracts", "ToolRuntimeResult", {"call_id": "c1", "tool_name": "t", "success": True},
     {"metadata": {}}, True),
    ("quarlo.tools.contracts", "ToolDiscoveryQuery", {}, {"tags": []}, True),
    ("quarlo.tools.permissions", "PermissionResult", {"granted": True}, {"missing": []}, True),
    ("quarlo.tools.contracts", "ValidationResult", {"valid": True}, {"coerced_values": {}}, True),
    ("quarlo.organization.types.models", "AgentDescriptor", {"agent_id": "a1"},
     {"tags": [], "capabilities": [], "input_types": [], "output_types": [], "metadata": {}, "child_agent_ids": [],
      "config": {}, "secrets": []}, True),
    ("quarlo.organization.types.models", "DelegationResult", {"delegation_id": "d1"}, {"output": {}, "metadata": {}},
     True),
    ("quarlo.organization.types.models", "Responsibility", {"responsibility_id": "r1"},
     {"capabilities": [], "metadata": {}}, True),
    ("quarlo.organization.types.models", "RoutingRequest", {"request_id": "r1", "capability": "search"},
     {"required_capabilities": [], "exclude_agent_ids": [], "metadata": {}}, True),
    ("quarlo.organization.types.models", "RoutingResult", {"request_id": "r1"},
     {"alternatives": [], "metadata": {}}, True),
    ("quarlo.organization.types.models", "SharedOrganizationContext", {"organization_id": "o1"},
     {"shared_data": {}, "metadata": {}}, True),
    ("quarlo.organization.types.models", "AgentLocalContext", {"agent_id": "a1"},
     {"local_data": {}, "metadata": {}}, True),
    ("quarlo.organization.types.models", "DelegationRequest", {"delegation_id": "d1", "target_agent_id": "a1"},
     {"task_input": {}, "metadata": {}}, True),
    ("quarlo.organization.types.models", "PolicyRule", {"rule_id": "p1"}, {"metadata": {}}, True),
    ("quarlo.organization.types.models", "AgentTeam", {"team_id": "t1"},
     {"member_agent_ids": [], "capabilities": [], "metadata": {}}, True),
    ("quarlo.organization.types.models", "OrganizationResult", {"request_id": "r1"},
     {"agents": [], "teams": [], "metadata": {}}, True),
    ("quarlo.organization.types.models", "OrganizationPolicies", {},
     {"delegation_policies": [], "routing_policies": [], "security_policies": [], "capability_policies": [],
      "team_policies": [], "priority_policies": []}, True),
    ("quarlo.runtime.planning.contracts", "Task", {"id": "t1", "name": "n", "type": TaskType.ATOMIC},
     {"dependencies": [], "preconditions": [], "postconditions": [], "required_permissions": []}, True),
    ("quarlo.runtime.planning.contracts", "ExecutionPlan",
     {"id": "p1", "goal_id": "g1", "tasks": (), "dependencies": None, "strategy": "sequential"}, {"metadata": {}},
     True),
    ("quarlo.runtime.workflow.contracts", "NodeOutput", {"node_name": "n", "success": True},
     {"output": {}, "metadata": {}}, True),
    ("quarlo.runtime.workflow.contracts", "NodeOutput", {"node_name": "n", "success": False, "error": "boom"},
     {"metadata": {}}, True),
    ("quarlo.capabilities.descriptor", "CapabilityDescriptor",
     {"name": "c", "version": "1", "category": "tool", "owner": "o", "description": "d",
      "created_at": datetime.datetime(2026, 1, 1), "updated_at": datetime.datetime(2026, 1, 1)},
     {"tags": [], "before_hooks": [], "after_hooks": []}, True),
    # Its implementation is any object and its health a record of its own.
    ("quarlo.capabilities.implementation", "ImplementationEntry", {"name": "n", "plugin": "p", "implementation": 1},
     {"config": {}, "secrets": []}, False),
    # Fields that take what dict() or list() takes (see COERCED below).
    ("quarlo.foundation.health.report", "HealthReport",
     {"component_name": "db", "timestamp": datetime.datetime(2026, 1, 1)},
     {"dependencies": {}, "metadata": {}}, True),
    ("quarlo.events.base", "Event", {"name": "e", "timestamp": "2026-01-01T00:00:00+00:00"}, {"data": {}}, True),
    ("quarlo.organization.context.types", "ContextEntry", {}, {"metadata": {}}, True),
    ("quarlo.organization.delegation.types", "DelegationContext", {}, {"metadata": {}}, True),
    ("quarlo.organization.policy.types", "PolicyEvaluation", {}, {"metadata": {}}, True),
    ("quarlo.organization.registry.types", "RegistryEntry", {}, {"metadata": {}}, True),
    ("quarlo.organization.responsibility.types", "ResponsibilityAssignment", {},
     {"capabilities": [], "metadata": {}}, True),
    ("quarlo.organization.routing.types", "RoutingContext", {}, {"required_capabilities": [], "metadata": {}}, True),
    ("quarlo.organization.security.types", "AuditEntry", {}, {"details": {}}, True),
    ("quarlo.organization.team.types", "TeamMembership", {}, {"metadata": {}}, True),
    # A view is tracked for its prediction, a record of its own.
    ("quarlo.runtime.prediction.contracts", "PredictionView",
     {"prediction": None, "status": "pending", "verdict": None, "error": None, "error_kind": None,
      "calibrated_confidence": None, "calibration_basis": None, "prior_at_creation": None, "evidence_count": 0,
      "highest_grade": None, "self_observed": False, "unusable_evidence_count": 0}, {"metadata": {}}, False),
]


def _ids():
    return [f"{module.rsplit('.', 1)[-1]}.{name}" for module, name, *_ in TABLE]


@pytest.fixture(params=TABLE, ids=_ids())
def case(request):
    module, name, required, lazy, untracked = request.param
    cls = getattr(importlib.import_module(module), name)
    return cls, required, lazy, untracked


def test_a_fresh_record_reads_as_one_given_empty_containers(case):
    cls, required, lazy, untracked = case
    record = cls(**required)
    assert gc.is_tracked(record) is not untracked
    explicit = cls(**required, **{name: type(empty)() for name, empty in lazy.items()})
    assert record == explicit and repr(record) == repr(explicit)
    for name, empty in lazy.items():
        value = getattr(record, name)
        assert value == empty and type(value) is type(empty)
        assert getattr(record, name) is value
        assert getattr(cls(**required), name) is not value
    assert gc.is_tracked(record)  # a made container may come to refer to the record


def test_what_is_put_in_a_read_field_stays_and_shows(case):
    cls, required, lazy, _ = case
    record = cls(**required)
    for name, empty in lazy.items():
        if isinstance(empty, dict):
            getattr(record, name)["k"] = 1
        else:
            getattr(record, name).append("k")
    for name, empty in lazy.items():
        assert getattr(record, name) == ({"k": 1} if isinstance(empty, dict) else ["k"])
        assert f"{name}={getattr(record, name)!r}" in repr(record)
    assert record != cls(**required)


def test_a_given_container_is_held_as_that_very_object(case):
    cls, required, lazy, _ = case
    given = {name: type(empty)() for name, empty in lazy.items()}
    record = cls(**required, **given)
    assert gc.is_tracked(record)
    for name in lazy:
        assert getattr(record, name) is given[name]


def test_a_cycle_through_a_lazy_field_is_collected(case):
    cls, required, lazy, _ = case
    name, empty = next(iter(lazy.items()))
    record = cls(**required)
    if isinstance(empty, dict):
        getattr(record, name)["self"] = record
    else:
        getattr(record, name).append(record)
    gone = weakref.ref(record)
    del record
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("extra", [{}, {"__slots__": ("peer",)}], ids=["with-dict", "with-slots"])
def test_a_cycle_through_a_subclass_attribute_is_collected(case, extra):
    cls, required, _, _ = case
    sub = type("Sub", (cls,), dict(extra))
    record = sub(**required)
    assert gc.is_tracked(record)  # what a subclass adds may hold anything
    record.peer = record
    gone = weakref.ref(record)
    del record
    gc.collect()
    assert gone() is None


# A shallow copy is made from C++ and tracked; deepcopy and pickle rebuild through the constructor.
@pytest.mark.parametrize("dup, rebuilt", [(copy.copy, False), (copy.deepcopy, True),
                                          (lambda r: pickle.loads(pickle.dumps(r)), True)],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_of_a_record_never_read_are_equal_and_own_their_containers(case, dup, rebuilt):
    cls, required, lazy, untracked = case
    record = cls(**required)
    twin = dup(record)
    assert twin == record and twin is not record
    if rebuilt:
        assert gc.is_tracked(twin) is not untracked
    for name, empty in lazy.items():
        assert getattr(twin, name) == empty and getattr(twin, name) is not getattr(record, name)


# (module, class, required arguments, field): a field that converts its value as dict() or list()
# does and raises what they raise.
COERCED = [
    ("quarlo.events.base", "Event", {"name": "e"}, "data"),
    ("quarlo.organization.context.types", "ContextEntry", {}, "metadata"),
    ("quarlo.organization.registry.types", "RegistryEntry", {}, "metadata"),
    ("quarlo.organization.security.types", "AuditEntry", {}, "details"),
    ("quarlo.organization.responsibility.types", "ResponsibilityAssignment", {}, "capabilities"),
    ("quarlo.organization.routing.types", "RoutingContext", {}, "required_capabilities"),
    ("quarlo.foundation.health.report", "HealthReport", {}, "dependencies"),
    ("quarlo.foundation.health.report", "HealthReport", {}, "metadata"),
]


@pytest.mark.parametrize("module, name, required, field", COERCED, ids=[c[1] + "." + c[3] for c in COERCED])
def test_a_coerced_field_converts_and_refuses_as_before(module, name, required, field):
    cls = getattr(importlib.import_module(module), name)
    is_list = isinstance(getattr(cls(**required), field), list)
    assert cls.__field_types__()[field] == ("list" if is_list else "dict")  # what the stubs are checked against
    convertible, expected = ((("a", "b"), ["a", "b"]) if is_list else ([("a", 1)], {"a": 1}))
    record = cls(**required, **{field: convertible})
    assert getattr(record, field) == expected and type(getattr(record, field)) is type(expected)
    untouched = cls(**required)
    for bad, text in [(5, "'int' object is not iterable"), (None, "'NoneType' object is not iterable")]:
        with pytest.raises(TypeError, match=f"^{text}$"):
            cls(**required, **{field: bad})
        with pytest.raises(TypeError, match=f"^{text}$"):
            setattr(untouched, field, bad)
    assert getattr(untouched, field) == type(expected)() and gc.is_tracked(untouched)
    if not is_list:
        with pytest.raises(TypeError, match="^cannot convert dictionary update sequence element #0 to a sequence$"):
            cls(**required, **{field: (1,)})
        with pytest.raises(ValueError, match="element #0 has length 1; 2 is required"):
            cls(**required, **{field: ["a"]})


def _settled(value):
    gc.collect()  # the collector untracks a tuple of atomic values on a pass
    return value


# What a plan's tasks may be, and whether a fresh plan holding it stays out of the collector.
@pytest.mark.parametrize("tasks, untracked", [
    (lambda: (), True),
    (lambda: _settled(tuple(["t1", "t2"])), True),
    (lambda: tuple([["t1"]]), False),  # a list inside may come to hold the plan
    (lambda: [], False),
    (lambda: ("t1", {}), False),
], ids=["empty-tuple", "tuple-of-texts", "tuple-holding-a-list", "list", "tuple-holding-a-dict"])
def test_a_tuple_the_collector_left_out_keeps_a_record_out(tasks, untracked):
    from quarlo.runtime.planning.contracts import ExecutionPlan, PlanningStrategyType

    value = tasks()
    plan = ExecutionPlan("p1", "g1", value, None, PlanningStrategyType.SEQUENTIAL)
    assert gc.is_tracked(plan) is not untracked
    assert plan.tasks is value
    # Storing one through the attribute follows the same rule.
    other = ExecutionPlan("p2", "g1", (), None, "sequential")
    other.tasks = value
    assert gc.is_tracked(other) is not untracked


def test_a_cycle_closed_through_a_tuple_field_is_collected():
    from quarlo.runtime.planning.contracts import ExecutionPlan

    holder = []
    plan = ExecutionPlan("p1", "g1", (), None, "sequential")
    plan.tasks = (holder,)
    holder.append(plan)
    gone = weakref.ref(plan)
    del plan, holder
    gc.collect()
    assert gone() is None


async def test_a_workflow_run_hands_out_a_node_outputs_own_output():
    from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext, WorkflowDefinition
    from quarlo.runtime.workflow.engine import WorkflowEngine
    from quarlo.runtime.workflow.nodes.common import fail

    class Quiet:
        node_type = "quiet"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            return NodeOutput(node.name, True)

    failed = fail(NodeDefinition("x", "quiet"), "boom")
    assert not gc.is_tracked(failed) and failed.error == "boom"
    assert failed.output == {} and failed.output is failed.output and gc.is_tracked(failed)

    events = []

    async def on_event(chunk):
        events.append(chunk)

    ctx = WorkflowContext("run-1", "wf", {})
    definition = WorkflowDefinition("wf", "1.0", "", [NodeDefinition("a", "quiet")], [])
    result = await WorkflowEngine({"quiet": Quiet()}).execute_workflow(definition, ctx, on_event=on_event)
    out = ctx.node_outputs["a"]
    assert result.output == {"a": {}} and result.output["a"] is out.output
    started = [e for e in events if e.node_name == "a" and e.output is None]
    assert started and not any(gc.is_tracked(e) for e in started)


# Statuses are enumeration members that live with their class; what else a record holds decides.
@pytest.mark.parametrize("make, untracked", [
    (lambda: wf.NodeState("n", wf.NodeStatus.PENDING, started_at=1.5), True),
    (lambda: wf.NodeState("n", wf.NodeStatus.COMPLETED, output=wf.NodeOutput("n", True)), False),
    (lambda: wf.WorkflowChunk("workflow.started", "w1", status=wf.WorkflowStatus.RUNNING), True),
    (lambda: wf.WorkflowChunk("node.completed", "w1", output={"k": "v"}), False),
], ids=["pending-state", "state-with-output", "started-event", "event-with-output"])
def test_workflow_states_and_events_of_statuses_stay_out_of_the_collector(make, untracked):
    record = make()
    assert gc.is_tracked(record) is not untracked
    record.error = {"self": record}
    gone = weakref.ref(record)
    del record
    gc.collect()
    assert gone() is None


def _memory_entry():
    from quarlo.memory.entry import MemoryEntry, MemoryType

    return MemoryEntry("m1", MemoryType("fact"), "text")


def _health_report():
    from quarlo.foundation.health.report import HealthReport

    return HealthReport(component_name="db")


@pytest.mark.parametrize("make", [_memory_entry, _health_report], ids=["MemoryEntry", "HealthReport"])
def test_a_dict_form_hands_out_the_records_own_metadata(make):
    entry = make()
    assert not gc.is_tracked(entry)
    metadata = entry.to_dict()["metadata"]
    assert metadata == {} and metadata is entry.metadata and gc.is_tracked(entry)
    metadata["self"] = entry
    gone = weakref.ref(entry)
    del entry, metadata
    gc.collect()
    assert gone() is None


def test_a_failure_recorded_on_a_health_report_can_close_a_collectable_cycle():
    report = _health_report()
    report.record_success()
    assert not gc.is_tracked(report)
    error = ValueError("down")
    report.record_failure("down", error)
    error.report = report
    assert report.error is error and gc.is_tracked(report)
    gone = weakref.ref(report)
    del report, error
    gc.collect()
    assert gone() is None


def test_records_made_by_the_package_read_their_fields_as_built():
    import asyncio

    from quarlo.organization import AgentDescriptor, InMemoryCapabilityRouter, RoutingRequest

    agents = [AgentDescriptor(agent_id=f"a{i}", capabilities=["search"]) for i in range(3)]
    router = InMemoryCapabilityRouter(agents)
    result = asyncio.run(router.route(RoutingRequest(request_id="r1", capability="search", exclude_agent_ids=["a0"])))
    assert result.selected_agent.agent_id in {"a1", "a2"} and result.metadata == {}
    assert [a.agent_id for a in result.alternatives] == [a for a in ("a1", "a2") if a != result.selected_agent.agent_id]
    result.metadata["seen"] = True
    assert result.metadata == {"seen": True}


# Direct field views (RecordView), as C++ hot paths read records. A view over a prefix whose fields
# are one pointer wide each (label, meta, items) is the layout a struct of Python objects has too.
SHELF_FIELDS = [["label", "meta", "items", "vector", "note"], ["label", "meta", "items"], ["meta"]]


@pytest.fixture
def bridge():
    return importlib.import_module("quarlo._bridge_testing")


@pytest.mark.parametrize("names", SHELF_FIELDS, ids=["all", "prefix", "one"])
@pytest.mark.parametrize("how", ["get", "borrow", "reader"])
def test_a_view_reads_unmade_fields_as_the_attribute_does(bridge, names, how):
    shelf = bridge.Shelf("a")
    assert not gc.is_tracked(shelf)
    expected = {"label": "a", "meta": {}, "items": [], "vector": None, "note": None}
    got = bridge.view_read(bridge.Shelf, names, shelf, how)
    assert [type(v) for v in got] == [type(expected[n]) for n in names]
    assert list(got) == [expected[n] for n in names]
    if how == "get":
        # Made and kept: the attribute is the very object the view gave.
        for name, value in zip(names, got):
            if isinstance(value, (dict, list)):
                assert getattr(shelf, name) is value
        assert gc.is_tracked(shelf)
    else:
        # Only looked at: nothing made, the record stays out of the collector.
        assert not gc.is_tracked(shelf)


@pytest.mark.parametrize("how", ["get", "borrow", "reader"])
def test_a_view_reads_made_and_given_values_as_the_attribute_does(bridge, how):
    names = SHELF_FIELDS[0]
    meta, items, note = {"k": 1}, ["x"], object()
    shelf = bridge.Shelf("a", meta=meta, items=items, vector=[0.5, 0.1], note=note)
    got = bridge.view_read(bridge.Shelf, names, shelf, how)
    assert got[1] is meta and got[2] is items and got[4] is note
    assert got[3] == [0.5, 0.1]
    fresh = bridge.Shelf("b")
    fresh.items.append(3)  # made by the attribute read, then read by the view
    assert bridge.view_read(bridge.Shelf, names, fresh, how)[2] is fresh.items


def test_a_view_over_fields_of_any_member_type_reads_them(bridge):
    names = ["name", "count", "ratio", "meta", "items", "note", "tags", "extra"]
    sample = bridge.Sample("s", count=3, meta={"a": 1}, tags=["t"], extra=(1,))
    assert bridge.view_direct(bridge.Sample, names)
    assert bridge.view_read(bridge.Sample, names, sample, "get") == tuple(getattr(sample, n) for n in names)
    bridge.view_set(bridge.Sample, names, sample, 1, 7)
    assert sample.count == 7
    with pytest.raises(TypeError, match="count"):
        bridge.view_set(bridge.Sample, names, sample, 1, "seven")


def test_a_subclass_instance_is_read_by_attribute(bridge):
    class Labelled(bridge.Shelf):
        @property
        def note(self):
            return "from the subclass"

    got = bridge.view_read(bridge.Shelf, SHELF_FIELDS[0], Labelled("a"), "borrow")
    assert got == ("a", {}, [], None, "from the subclass")


@pytest.mark.parametrize("index, name", [(1, "meta"), (4, "note")])
def test_a_cycle_closed_through_a_view_write_is_collected(bridge, index, name):
    shelf = bridge.Shelf("a")
    assert not gc.is_tracked(shelf)
    value = {"self": shelf}
    bridge.view_set(bridge.Shelf, SHELF_FIELDS[0], shelf, index, value)
    assert getattr(shelf, name) is value and gc.is_tracked(shelf)
    gone = weakref.ref(shelf)
    del shelf, value
    gc.collect()
    assert gone() is None


class Marker:
    pass


def _shelf_set(shelf, name, value):
    setattr(shelf, name, value)
    return shelf


def _shelf_view_set(bridge, shelf, index, value):
    bridge.view_set(bridge.Shelf, SHELF_FIELDS[0], shelf, index, value)
    return shelf


def _shelf_adopted(bridge, box):
    shelf = bridge.Shelf("a", note="n")
    bridge.shelf_adopt_meta(shelf, {"n": box})  # as a store hands over a dict it decoded
    return shelf


def _shelf_reassigned(shelf, box):
    shelf.label = [shelf]
    shelf.label = "text"
    shelf.label = box
    return shelf


class SlotlessShelf(importlib.import_module("quarlo._bridge_testing").Shelf):
    __slots__ = ()


def _shelf_through_subclass(bridge, box):
    shelf = bridge.Shelf("a", note="n")
    shelf.__class__ = SlotlessShelf
    shelf.note = box  # stored through the subclass's setter
    shelf.__class__ = bridge.Shelf
    return shelf


# Each way a record comes to hold a container (see tests/memory/test_record.py for MemoryRecord), as
# (record, container): the record's traverse skips the fields it holds atomic values in.
SHELF_HOLDING = {
    "constructor": lambda b, box: (b.Shelf("a", note=box), box),
    "constructor-label": lambda b, box: (b.Shelf(box), box),
    "setattr": lambda b, box: (_shelf_set(b.Shelf("a", note="n"), "note", box), box),
    "str-list-str-list": lambda b, box: (_shelf_reassigned(b.Shelf("a"), box), box),
    "subclass-setattr": lambda b, box: (_shelf_through_subclass(b, box), box),
    "read-items": lambda b, box: (lambda s: (s, s.items))(b.Shelf("a")),
    "read-meta": lambda b, box: (lambda s: (s, s.meta))(b.Shelf("a")),
    "read-vector": lambda b, box: (lambda s: (s, s.vector))(b.Shelf("a", vector=[0.5])),
    "vector-str-list": lambda b, box: (_shelf_set(b.Shelf("a", vector="none"), "vector", box), box),
    "view-set": lambda b, box: (_shelf_view_set(b, b.Shelf("a", note="n"), 4, box), box),
    "view-get": lambda b, box: (lambda s: (s, b.view_read(b.Shelf, ["items"], s, "get")[0]))(b.Shelf("a")),
    "adopted": lambda b, box: (_shelf_adopted(b, box), box),
    "copy": lambda b, box: (copy.copy(b.Shelf("a", note=box)), box),
    "copy-setattr": lambda b, box: (_shelf_set(copy.copy(b.Shelf("a", note="n")), "label", box), box),
    "deepcopy": lambda b, box: (lambda s: (s, s.note))(copy.deepcopy(b.Shelf("a", note=["x"]))),
    "pickle": lambda b, box: (lambda s: (s, s.note))(pickle.loads(pickle.dumps(b.Shelf("a", note=["x"])))),
}


@pytest.mark.parametrize("way", SHELF_HOLDING.values(), ids=SHELF_HOLDING.keys())
def test_a_cycle_through_any_field_is_collected_however_it_came_to_hold_it(bridge, way):
    shelf, box = way(bridge, [])
    marker = Marker()
    if isinstance(box, dict):
        box.update(self=shelf, marker=marker)
    else:
        box += [shelf, marker]
    assert gc.is_tracked(shelf)
    alive, record = weakref.ref(marker), weakref.ref(shelf)
    del shelf, box, marker
    gc.collect()
    assert alive() is None and record() is None


def test_a_field_set_back_to_a_text_and_again_to_a_list_is_visited_as_it_holds(bridge):
    shelf, first, second = bridge.Shelf("a", note="n"), [], []
    shelf.note = first
    assert first in gc.get_referents(shelf)
    shelf.note = "text"
    assert first not in gc.get_referents(shelf)
    shelf.note = second
    second.append(shelf)
    assert second in gc.get_referents(shelf)
    alive = weakref.ref(shelf)
    del shelf, second
    gc.collect()
    assert alive() is None


def test_a_plan_registry_reads_metadata_made_late_and_leaves_unread_metadata_unmade():
    from quarlo.runtime.planning.contracts import ExecutionPlan
    from quarlo.runtime.planning.registry import InMemoryPlanRegistry

    registry = InMemoryPlanRegistry()
    plain, tagged = (ExecutionPlan(f"p{i}", "g", (), None, "sequential") for i in range(2))
    tagged.metadata["tags"] = ["fast", "cheap"]  # made by the read, filled afterwards
    registry.register(plain)
    registry.register(tagged)
    assert registry.search(["fast"]) == [tagged]
    assert registry.search(None) == [plain, tagged]
    assert not any(isinstance(r, dict) for r in gc.get_referents(plain))
    assert plain.metadata == {}


def test_the_model_runtime_reads_chat_messages_directly():
    from quarlo.runtime.model import ChatMessage

    bridge = importlib.import_module("quarlo._bridge_testing")
    names = ["role", "content", "name", "tool_calls", "tool_call_id", "tool_def"]
    assert bridge.view_direct(ChatMessage, names)
    message = ChatMessage(role="user", content="hi")
    assert bridge.view_read(ChatMessage, names, message, "borrow") == tuple(getattr(message, n) for n in names)


# A record held by another: an untracked one that can never come to refer to a tracked object (a
# frozen record of plain fields, or one holding no Python object) lets its holder stay out of the
# collector. One whose fields may still change, whose fields are made on first read, or that is a
# Python subclass's instance keeps its holder in, and a cycle closed through it is collected.
def _plan_holding(value):
    from quarlo.runtime.planning.contracts import ExecutionPlan

    return ExecutionPlan("p1", "g1", (), None, "sequential", parent_plan_id=value)


def _basis_ref(*args):
    from quarlo.runtime.prediction import BasisRef

    return BasisRef(*args)


def _subclass_ref():
    from quarlo.runtime.prediction import BasisRef

    return type("Ref", (BasisRef,), {})("doc", "1")


def _task():
    from quarlo.runtime.planning.contracts import Task

    return Task("t1", "n", TaskType.ATOMIC)


HELD = [
    ("frozen", lambda b: _basis_ref("doc", "1"), None),
    ("frozen-made-in-cpp", lambda b: copy.copy(_basis_ref("doc", "1")), None),
    ("no-objects", lambda b: b.Point(1, 2), None),
    ("made-on-read", lambda b: b.Shelf("a"), lambda held, plan: held.meta.update(plan=plan)),
    ("not-frozen", lambda b: _task(), lambda held, plan: setattr(held, "metadata", {"plan": plan})),
    ("subclass", lambda b: _subclass_ref(), lambda held, plan: setattr(held, "peer", plan)),
]


@pytest.mark.parametrize("make, close", [h[1:] for h in HELD], ids=[h[0] for h in HELD])
def test_an_untracked_record_keeps_its_holder_out_only_while_it_cannot_change(bridge, make, close):
    held = make(bridge)
    plan = _plan_holding(held)
    assert gc.is_tracked(plan) is (close is not None)
    if close is None:
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(held, held.__match_args__[0], [plan])
        return
    close(held, plan)
    gone = weakref.ref(plan)
    del plan, held
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("make", [lambda: _basis_ref("doc", "1"), lambda: copy.copy(_basis_ref("doc", "1"))],
                         ids=["made-in-python", "made-in-cpp"])
def test_initialising_a_frozen_record_again_leaves_it_as_it_is(make):
    ref = make()
    plan = _plan_holding(ref)
    assert not gc.is_tracked(ref) and not gc.is_tracked(plan)
    type(ref).__init__(ref, "doc", [plan])  # its holder counts on it never changing
    assert (ref.source_type, ref.source_id) == ("doc", "1") and not gc.is_tracked(ref)


def test_initialising_an_untracked_record_again_with_a_container_tracks_it():
    from quarlo.runtime.planning.contracts import ExecutionPlan

    plan = copy.copy(ExecutionPlan("p1", "g1", (), None, "sequential"))
    assert not gc.is_tracked(plan)
    holder = []
    type(plan).__init__(plan, "p2", "g1", (holder,), None, "sequential")  # takes the new values
    holder.append(plan)
    assert plan.id == "p2" and gc.is_tracked(plan)
    gone = weakref.ref(plan)
    del plan, holder
    gc.collect()
    assert gone() is None


# A record C++ code just made, holding lists and a dict no one else refers to, is left out of the
# collector while those hold only atomic values; a container with another holder, a nested one, or
# one in a plain field keeps it in (unless the maker vouches it decoded them for the record alone).
@pytest.mark.parametrize("make, shared, decoded, untracked", [
    (lambda b: b.Shelf("a", {"k": "v", 1: 2.5, "t": ()}, ["x", None, True], [0.5, "n"]), False, False, True),
    (lambda b: b.Shelf("a", {"k": "v"}), True, False, False),
    (lambda b: b.Shelf("a", {"k": "v"}), True, True, True),
    (lambda b: b.Shelf("a", {"k": ["nested"]}), False, True, False),
    (lambda b: b.Shelf("a", items=[{"k": "v"}]), False, True, False),
    (lambda b: b.Shelf("a", note=["x"]), False, True, False),
    (lambda b: type("Sub", (b.Shelf,), {})("a", {"k": "v"}), False, False, False),
], ids=["sole-atomic", "shared", "shared-decoded", "nested-dict", "nested-list", "plain-field", "subclass"])
def test_a_record_holding_only_its_own_atomic_containers_leaves_the_collector(bridge, make, shared, decoded,
                                                                              untracked):
    shelf = make(bridge)
    other_holder = shelf.meta if shared else None
    assert gc.is_tracked(shelf)
    bridge.untrack_if_owned_atomic(shelf, decoded)
    assert gc.is_tracked(shelf) is not untracked
    del other_holder
    if untracked:
        shelf.meta["self"] = shelf  # the read hands the dict out: the record is tracked again
        assert gc.is_tracked(shelf)
        gone = weakref.ref(shelf)
        del shelf
        gc.collect()
        assert gone() is None


# A dict C++ code hands over with Adopt is kept as its items while they are atomic: the record holds
# no container, and a copy makes a dict of its own instead of sharing (and so tracking) the record's.
@pytest.mark.parametrize("meta, packed", [
    ({"k": "v", 1: 2.5, "none": None}, True),
    ({"k": ["x"]}, False),
    ({}, False),
], ids=["atomic", "nested", "empty"])
def test_an_adopted_dict_is_kept_as_its_items_while_they_are_atomic(bridge, meta, packed):
    shelf = bridge.Shelf("a")
    bridge.shelf_adopt_meta(shelf, dict(meta))
    assert any(isinstance(r, dict) for r in gc.get_referents(shelf)) is not packed
    assert gc.is_tracked(shelf) is not packed
    twin = copy.copy(shelf)
    assert gc.is_tracked(shelf) is not packed and gc.is_tracked(twin) is not packed
    assert twin == shelf and repr(twin) == repr(shelf) == f"Shelf(label='a', meta={meta!r}, items=[], vector=None, note=None)"
    assert pickle.loads(pickle.dumps(shelf)) == shelf == copy.deepcopy(shelf)
    twin.meta["added"] = True
    assert ("added" in shelf.meta) is not packed  # a dict held before the copy is shared, as ever
    assert gc.is_tracked(shelf) and shelf.meta is shelf.meta


# Nested dicts of plain values that only their parent refers to are kept as items as well (a search
# hit's metadata with its "retrieval" entry), up to four levels; deeper, or holding a container, the
# dict is kept as it is. Either way readers, copies and pickles see the same dict.
@pytest.mark.parametrize("make, packed", [
    (lambda: {"doc": "d1", "retrieval": {"score": 0.5, "strategy": "semantic", "legs": {"embedding": 0.5, "no": {}}}},
     True),
    (lambda: {"a": {"b": {"c": {"d": 1}}}}, True),
    (lambda: {"a": {"b": {"c": {"d": {"e": 1}}}}}, False),
    (lambda: {"a": {"b": {"list": [1]}}}, False),
], ids=["retrieval", "four-levels", "five-levels", "nested-list"])
def test_an_adopted_dict_keeps_the_nested_dicts_only_it_holds_as_items(bridge, make, packed):
    shelf = bridge.Shelf("a")
    bridge.shelf_adopt_meta(shelf, make())
    expected = make()
    assert gc.is_tracked(shelf) is not packed
    assert shelf == bridge.Shelf("a", expected) and repr(shelf) == repr(bridge.Shelf("a", expected))
    twin = copy.copy(shelf)
    assert pickle.loads(pickle.dumps(shelf)).meta == expected == copy.deepcopy(shelf).meta
    assert gc.is_tracked(shelf) is not packed  # neither copies nor pickles make the dict
    meta = shelf.meta
    assert meta == expected and shelf.meta is meta and gc.is_tracked(shelf)
    inner = meta["a"]["b"] if "a" in meta else meta["retrieval"]["legs"]
    inner["added"] = True
    assert "added" in (shelf.meta["a"]["b"] if "a" in meta else shelf.meta["retrieval"]["legs"])
    assert twin.meta == expected if packed else twin.meta is meta  # a copy made before the read has its own
    gone = weakref.ref(shelf)
    inner["self"] = shelf  # a cycle through a nested dict made on read: the collector sees it
    del shelf, meta, inner, twin
    gc.collect()
    assert gone() is None


def test_an_adopted_dict_whose_nested_dict_has_another_holder_keeps_it(bridge):
    retrieval = {"score": 0.5}
    shelf = bridge.Shelf("a")
    bridge.shelf_adopt_meta(shelf, {"doc": "d1", "retrieval": retrieval})
    assert shelf.meta["retrieval"] is retrieval
    retrieval["strategy"] = "semantic"
    assert copy.copy(shelf).meta["retrieval"] == {"score": 0.5, "strategy": "semantic"}


class _ReadsBack:
    """Held in a container a lazy field lets go: its finaliser reads the field again."""

    def __init__(self, shelf, name, seen):
        self.shelf, self.name, self.seen = weakref.ref(shelf), name, seen

    def __del__(self):
        self.seen.append(getattr(self.shelf(), self.name))


# A lazy field holds one word: the container, or the items kept in its place. What it lets go is
# released once the word holds what replaces it, so a finaliser that reads the field sees the new
# value, never a freed one.
@pytest.mark.parametrize("name, first, replace, seen", [
    ("items", lambda o: [o], lambda shelf: setattr(shelf, "items", ["new"]), ["new"]),
    ("meta", lambda o: {"o": o}, lambda shelf: setattr(shelf, "meta", {"k": 1}), {"k": 1}),
    ("meta", lambda o: {"o": o}, lambda shelf: importlib.import_module("quarlo._bridge_testing").shelf_adopt_meta(
        shelf, {"k": "v"}), {"k": "v"}),
], ids=["list-set", "dict-set", "dict-adopted"])
def test_a_container_a_lazy_field_lets_go_is_freed_after_the_field_holds_its_replacement(bridge, name, first, replace,
                                                                                        seen):
    shelf, log = bridge.Shelf("a"), []
    setattr(shelf, name, first(_ReadsBack(shelf, name, log)))
    replace(shelf)
    assert log == [seen] and getattr(shelf, name) == seen
    twin = copy.copy(shelf)  # the items or the container, copied with references of its own
    del shelf
    assert getattr(twin, name) == seen and twin == bridge.Shelf("a", **{name: seen})


# The first read of a field kept as items (a dict adopted from a store, a vector packed, a store's
# decoded list) allocates, so a collection may run then, and a finaliser that reads the same field.
# Both readers get the one value, with every item (a crash, or an empty dict kept, before). In a child:
# a read of freed items may crash.
FIRST_READ_BESIDE_A_FINALISER = r"""
import asyncio, datetime, gc, os, sys
import quarlo._bridge_testing as bridge
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

def stored_record():
    async def go():
        store = SQLiteBackend(os.path.join(sys.argv[1], "m.db"))
        now = datetime.datetime.now()
        await store.put(MemoryRecord(id="r", content="c", memory_type=MemoryType.FACT, tenant="t", version=1,
                                     metadata={}, created_at=now, updated_at=now, tags=["t%d" % i for i in range(50)]))
        (got,) = await store.query(tenant="t", limit=5)
        store.close()
        return got
    return asyncio.run(go())

meta = {"k%d" % i: "v%d" % i for i in range(50)}
shelf = bridge.Shelf("a")
bridge.shelf_adopt_meta(shelf, dict(meta))
cases = [(shelf, "meta", meta), (bridge.Shelf("a", vector=[0.5] * 64), "vector", [0.5] * 64),
         (stored_record(), "tags", ["t%d" % i for i in range(50)])]
kept = []
for holder, name, expected in cases:
    seen = []
    class Reader:
        def __init__(self):
            self.me = self
        def __del__(self):
            seen.append(getattr(holder, name))
    gc.collect()
    kept.append([({}, []) for _ in range(200)])  # the interpreter's free dicts and lists taken: the read allocates
    Reader()
    gc.set_threshold(1)
    got = getattr(holder, name)
    gc.set_threshold(700)
    assert got == expected and seen == [expected], (name, got, seen)  # the finaliser ran during the read
    assert seen[0] is got is getattr(holder, name), name
print("read")
"""


def test_a_first_read_beside_a_finaliser_reading_the_same_field_gives_both_the_whole_value(tmp_path):
    env = {"PATH": os.environ.get("PATH", ""), "PYTHONPATH": os.pathsep.join(sys.path), "PYTHONHASHSEED": "0"}
    done = subprocess.run([sys.executable, "-c", FIRST_READ_BESIDE_A_FINALISER, str(tmp_path)], capture_output=True,
                          text=True, timeout=60, env=env, start_new_session=True)
    assert done.returncode == 0 and done.stdout.split() == ["read"], done.stderr[-2000:]
