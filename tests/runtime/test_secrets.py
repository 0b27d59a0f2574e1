import inspect

import pytest

from quarlo.runtime.secrets import SecretRef, SecretStore


class Recording(SecretStore):
    def __init__(self):
        self.calls = []

    async def get(self, source, name):
        self.calls.append((source, name))
        return f"value-{len(self.calls)}"


async def test_resolve_passes_source_first_and_asks_every_time():
    ref = SecretRef(name="db-password", source="vault")
    store = Recording()
    assert await ref.resolve(store) == "value-1"
    assert await ref.resolve(store) == "value-2"
    assert store.calls == [("vault", "db-password"), ("vault", "db-password")]
    assert inspect.iscoroutinefunction(SecretRef.resolve)


def test_store_is_abstract_and_ref_shows_no_value():
    with pytest.raises(TypeError):
        SecretStore()
    assert repr(SecretRef("n", "s")) == "SecretRef(name='n', source='s')"
    with pytest.raises(TypeError):
        SecretRef("only-name")
