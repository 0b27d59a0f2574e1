"""Memory types and lifecycle states: string enumerations looked up exactly by value."""
import pytest

from quarlo.memory.types import LifecycleState, MemoryType


def test_members_in_declaration_order():
    assert [m.value for m in MemoryType] == [
        "fact", "preference", "summary", "event", "procedure", "relationship", "context", "interaction",
        "episode", "reflection", "working", "system"]
    assert [m.value for m in LifecycleState] == ["created", "updated", "archived", "deleted", "expired", "quarantined"]


@pytest.mark.parametrize("bad", ["FACT", "Fact", " fact", "fact ", None, 3, "nothing"])
def test_lookup_is_exact_by_value(bad):
    with pytest.raises(ValueError) as info:
        MemoryType(bad)
    assert repr(bad) in str(info.value) and "MemoryType" in str(info.value)


def test_members_are_their_text():
    assert MemoryType("fact") is MemoryType.FACT
    assert MemoryType(MemoryType.FACT) is MemoryType.FACT
    assert LifecycleState("archived") is LifecycleState.ARCHIVED
    assert MemoryType.SYSTEM == "system" and {"system": 1}[MemoryType.SYSTEM] == 1
    assert {MemoryType.EVENT: 2}["event"] == 2
    assert str(LifecycleState.QUARANTINED) == "quarantined"
    assert f"{MemoryType.FACT}" == "fact"


def test_not_the_component_lifecycle():
    import quarlo.core.lifecycle as core_lifecycle
    assert LifecycleState is not core_lifecycle.LifecycleState
