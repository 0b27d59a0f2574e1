import pytest

from quarlo.organization import AgentDescriptor, AgentStatus, InMemoryAgentRegistry
from quarlo.organization.interfaces import AgentRegistry
from quarlo.organization.registry import in_memory
from quarlo.organization.registry.types import RegistryEntry

RESERVED = ("tenant='__default__' is reserved for the implicit default namespace; pass tenant=None to reach it.")


@pytest.fixture
def registry():
    return InMemoryAgentRegistry()


def agent(agent_id, **kw):
    return AgentDescriptor(agent_id=agent_id, **kw)


async def test_register_replaces_in_place_and_hands_out_the_same_object(registry):
    first, second, other = agent("a"), agent("a", name="second"), agent("b")
    await registry.register(first)
    await registry.register(other)
    await registry.register(second)
    assert await registry.get("a") is second
    assert await registry.count() == 2
    assert [d.agent_id for d in await registry.all()] == ["a", "b"]
    assert isinstance(registry, AgentRegistry)


async def test_listing_order_is_first_registration(registry):
    for name in "abc":
        await registry.register(agent(name))
    await registry.unregister("b")
    await registry.register(agent("b"))
    assert [d.agent_id for d in await registry.all()] == ["a", "c", "b"]


@pytest.mark.parametrize("value, listed", [(False, False), (0, True), (None, True), ("false", True), (True, True)])
async def test_routable_false_hides_from_listings_only(registry, value, listed):
    hidden = agent("h", capabilities=["x"], metadata={"routable": value})
    await registry.register(hidden)
    assert (hidden in await registry.all()) is listed
    assert (hidden in await registry.find_by_capability("x")) is listed
    assert await registry.get("h") is hidden and await registry.count() == 1
    await registry.update("h", {"current_load": 2})
    assert hidden.current_load == 2
    assert in_memory._listed(hidden) is listed


async def test_update_sets_fields_skips_others_and_keeps_the_key(registry):
    d = agent("a", metadata={"routable": False})
    await registry.register(d)
    held = await registry.get("a")
    await registry.update("a", {"current_load": 3, "nonsense": 1, "metadata": {}})
    assert held.current_load == 3 and not hasattr(held, "nonsense")
    assert [x.agent_id for x in await registry.all()] == ["a"]  # routable entry went with the map
    await registry.update("a", {"agent_id": "z"})
    assert (await registry.get("a")).agent_id == "z" and await registry.get("z") is None
    await registry.update("missing", {"current_load": 9})  # no effect, no error


async def test_filters(registry):
    await registry.register(agent("a", domain="", status=AgentStatus.ACTIVE))
    await registry.register(agent("b", domain="law", status=AgentStatus.INACTIVE))
    await registry.register(agent("c", domain="law", capabilities=["Search"]))
    ids = lambda ds: [d.agent_id for d in ds]  # noqa: E731
    assert ids(await registry.all(domain="")) == ["a"]
    assert ids(await registry.all(status="active")) == ["a", "c"]
    assert ids(await registry.all(domain="law", status="active")) == ["c"]
    assert await registry.all(status="gone") == []
    assert await registry.find_by_capability("search") == []
    assert ids(await registry.find_by_capability("Search")) == ["c"]
    d = await registry.get("a")
    d.capabilities.append("Search")
    assert ids(await registry.find_by_capability("Search")) == ["a", "c"]


async def test_tenants_are_separate_namespaces(registry):
    # Two tenants with two agents each, the same ids in both.
    for tenant in ("t1", "t2"):
        for name in ("u1", "u2"):
            await registry.register(agent(name, name=f"{tenant}/{name}"), tenant=tenant)
    assert (await registry.get("u1", tenant="t1")).name == "t1/u1"
    assert (await registry.get("u1", tenant="t2")).name == "t2/u1"
    await registry.update("u1", {"current_load": 5}, tenant="t1")
    assert (await registry.get("u1", tenant="t2")).current_load == 0
    await registry.unregister("u2", tenant="t1")
    assert await registry.count(tenant="t1") == 1 and await registry.count(tenant="t2") == 2
    assert [d.name for d in await registry.all(tenant="t2")] == ["t2/u1", "t2/u2"]
    assert await registry.get("u1") is None and await registry.count(tenant="") == 0
    await registry.register(agent("e"), tenant="")
    assert await registry.get("e") is None and (await registry.get("e", tenant="")).agent_id == "e"
    spaces = registry.namespaces()
    assert list(spaces) == ["t1", "t2", ""] and list(spaces["t1"]) == ["u1"]
    spaces["t1"].clear()
    assert await registry.count(tenant="t1") == 1


async def test_tenant_errors_pass_through_and_change_nothing(registry):
    ops = [registry.register(agent("a"), tenant="__default__"), registry.get("a", tenant="__default__"),
           registry.all(tenant="__default__"), registry.count(tenant="__default__"),
           registry.unregister("a", tenant="__default__"), registry.update("a", {}, tenant="__default__"),
           registry.find_by_capability("x", tenant="__default__")]
    for op in ops:
        with pytest.raises(ValueError) as err:
            await op
        assert str(err.value) == RESERVED
    with pytest.raises(TypeError, match="^tenant must be a string or None, got int$"):
        await registry.register(agent("a"), tenant=3)
    assert registry.namespaces() == {}


async def test_emptied_namespace_stays_and_reads_create_nothing(registry):
    assert await registry.all(tenant="new") == [] and registry.namespaces() == {}
    await registry.register(agent("a"), tenant="new")
    await registry.unregister("a", tenant="new")
    assert registry.namespaces() == {"new": {}} and await registry.count(tenant="new") == 0
    assert registry._read("other") == {} and "other" not in registry.namespaces()
    assert registry._bucket("other") == {} and "other" in registry.namespaces()


def test_registry_entry_defaults():
    a, b = RegistryEntry(), RegistryEntry()
    assert (a.agent_id, a.descriptor, a.metadata) == ("", None, {}) and a.metadata is not b.metadata
