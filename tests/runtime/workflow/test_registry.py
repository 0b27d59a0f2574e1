import pytest

from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowDefinition, WorkflowDescriptor
from quarlo.runtime.workflow.interfaces import WorkflowRegistryInterface
from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry


def wf(name, version="1", enabled=True, tags=None, category=None, nodes=0, description=""):
    return WorkflowDefinition(name, version, description, [NodeDefinition(f"n{i}", "tool") for i in range(nodes)],
                              [], tags=tags or [], category=category, enabled=enabled)


@pytest.fixture
def reg():
    return InMemoryWorkflowRegistry()


async def test_latest_is_the_last_registered(reg):
    v1, v2 = wf("a", "1"), wf("a", "2", nodes=2)
    await reg.register(v1)
    await reg.register(v2)
    assert await reg.get("a") is v2 and await reg.get("a", "1") is v1 and await reg.get("a", version="2") is v2
    assert [(d.name, d.version, d.node_count) for d in await reg.list_workflows()] == [("a", "2", 2)]
    await reg.register(v1)
    assert await reg.get("a") is v1


async def test_same_pair_replaces_and_missing_is_none(reg):
    first, second = wf("a", "1", description="first"), wf("a", "1", description="second")
    await reg.register(first)
    await reg.register(second)
    assert await reg.get("a") is second and await reg.get("a", "1") is second
    assert len(await reg.list_workflows()) == 1
    assert await reg.get("nope") is None and await reg.get("a", "9") is None and await reg.get("a", "") is None


async def test_listing_order_filters_and_rows(reg):
    assert await reg.list_workflows() == []
    await reg.register(wf("A", tags=["x", "y"], category="ops"))
    await reg.register(wf("B", tags=["y"], enabled=False))
    await reg.register(wf("C", category="ops", tags=["X"]))
    await reg.register(wf("A", "2", tags=["x"], category="ops", description="again"))
    names = lambda rows: [r.name for r in rows]
    assert names(await reg.list_workflows()) == ["A", "C"]
    assert names(await reg.list_workflows(enabled=False)) == ["A", "B", "C"]
    assert names(await reg.list_workflows(tag="y", enabled=False)) == ["B"]
    assert names(await reg.list_workflows(tag="x")) == ["A"]
    assert names(await reg.list_workflows(tag="")) == ["A", "C"]
    assert names(await reg.list_workflows(category="ops")) == ["A", "C"]
    assert names(await reg.list_workflows(category="ops", tag="X")) == ["C"]
    assert names(await reg.list_workflows(category="none-such", enabled=False)) == []
    assert names(await reg.list_workflows(category="", enabled=False)) == ["A", "B", "C"]
    row = (await reg.list_workflows())[0]
    assert row == WorkflowDescriptor("A", "2", "again", ["x"], "ops", True, 0, 0.0, 0.0)


async def test_disabled_latest_hides_an_enabled_older_version(reg):
    await reg.register(wf("a", "1"))
    await reg.register(wf("a", "2", enabled=False))
    assert await reg.list_workflows() == []
    assert await reg.get("a", "1") is not None


async def test_category_filter_drops_definitions_without_one(reg):
    await reg.register(wf("a"))
    assert await reg.list_workflows(category="ops") == []


async def test_private_maps_and_interface(reg):
    d = wf("a", "1")
    await reg.register(d)
    assert reg._latest == {"a": d} and reg._versions == {("a", "1"): d}
    assert isinstance(reg, WorkflowRegistryInterface)
