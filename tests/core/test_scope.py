import gc
import weakref

import pytest

from quarlo.core.errors import ServiceNotFoundError
from quarlo.core.scope import Scope


class Db:
    pass


class Cache:
    pass


@pytest.fixture
def chain():
    root = Scope("app")
    child = root.create_child_scope("request")
    grandchild = child.create_child_scope("inner")
    return root, child, grandchild


def test_lookup_goes_up_the_chain_and_own_entries_shadow(chain):
    root, child, grandchild = chain
    db_root, db_child = Db(), Db()
    root.cache(Db, db_root)
    assert child.resolve(Db) is db_root and grandchild.resolve(Db) is db_root
    child.cache(Db, db_child)
    assert grandchild.resolve(Db) is db_child and root.resolve(Db) is db_root
    child.clear()
    assert grandchild.resolve(Db) is db_root
    root.clear()
    assert grandchild.resolve(Db) is None
    assert Db not in grandchild and Db not in child


def test_siblings_do_not_see_each_other():
    root = Scope("app")
    a, b = root.create_child_scope("a"), root.create_child_scope("b")
    a.cache(Db, Db())
    assert b.resolve(Db) is None
    assert Db not in b and Db in a and Db not in root


def test_none_cached_counts_as_present():
    root = Scope("app")
    child = root.create_child_scope("c")
    root.cache(Db, Db())
    child.cache(Db, None)
    assert child.resolve(Db, required=True) is None
    assert Db in child


def test_required_lookup_of_an_unknown_type(chain):
    _, _, grandchild = chain
    assert grandchild.resolve(Cache) is None
    with pytest.raises(ServiceNotFoundError) as info:
        grandchild.resolve(Cache, True)
    assert str(info.value) == "Service 'Cache' not found"
    assert info.value.details == {"service": "Cache"}
    assert Cache not in grandchild


def test_cache_replaces_and_resolve_writes_nothing(chain):
    root, child, _ = chain
    first, second = Db(), Db()
    root.cache(Db, first)
    root.cache(Db, second)
    assert child.resolve(Db) is second
    assert child._cache == {}


def test_child_scope_fields():
    root = Scope("app")
    assert (root.name, root._parent, root._cache) == ("app", None, {})
    child = root.create_child_scope("request")
    assert (child.name, child._parent, child._cache) == ("request", root, {})
    assert Scope(name="x", parent=root)._parent is root


def test_child_keeps_its_parent_alive_and_cycles_are_collected():
    root = Scope("app")
    child = root.create_child_scope("c")
    ref = weakref.ref(root)
    del root
    gc.collect()
    assert ref() is not None and child.resolve(Db) is None

    class Service:
        pass

    service = Service()
    service.scope = child
    child.cache(Service, service)
    ref = weakref.ref(child)
    del child, service
    gc.collect()
    assert ref() is None
