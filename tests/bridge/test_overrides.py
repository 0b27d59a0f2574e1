"""When a shortcut may stand in for the methods a user's class would have Python call.

A fast path reaches a built-in class's own code; an optional operation stands for a sequence of
interface calls. Either is taken only where the class that provides it also provides every method
it stands for (or inherits them from it), and where those methods are still the ones the package
put there: a subclass that overrides one of those methods, on the class or on the instance, and a
method patched onto the built-in class or one of its bases (mock.patch.object), get the override
called. Undoing the patch brings the shortcut back.
"""
import copy
import functools
import typing
from unittest import mock

import pytest

from quarlo import _bridge_testing as bt
from package_copy import run_child


class Store:
    def save(self, item):
        return "saved"

    def save_if_latest(self, item, latest):
        return "saved if latest"


class OverridesSave(Store):
    def save(self, item):
        return "mine"


class OverridesBoth(OverridesSave):
    def save_if_latest(self, item, latest):
        return "mine if latest"


class OnlyShortcut(Store):
    def save_if_latest(self, item, latest):
        return "shortcut only"


class Mixin:
    def save(self, item):
        return "mixin"


class MixedIn(Mixin, Store):
    pass


class Plain:
    def save(self, item):
        return "plain"


def shadowed():
    s = Store()
    s.save = lambda item: "instance"
    return s


def shortcut_on_instance():
    s = OverridesSave()
    s.save_if_latest = lambda item, latest: "instance shortcut"
    return s


@pytest.mark.parametrize(
    "make, fits",
    [
        (Store, True),  # the class's own pair
        (OverridesSave, False),  # the write is the subclass's, the shortcut the parent's
        (OverridesBoth, True),  # the subclass gives both
        (OnlyShortcut, True),  # the shortcut is deeper than the write it stands for
        (MixedIn, False),  # a mixin's write comes first in the MRO
        (Plain, False),  # a stand-in without the shortcut is never asked for it
        (shadowed, False),  # the write set on the instance
        (shortcut_on_instance, True),  # the shortcut set on the instance
    ],
)
def test_optional_operation_fits_only_where_it_stands_for_the_same_code(make, fits):
    assert bt.optional_operation_fits(make(), "save_if_latest", ["save"]) is fits


def test_optional_operation_fits_checks_every_method_it_stands_for():
    class Two(Store):
        def load(self):
            return None

    class LoadOverride(Two):
        def load(self):
            return "mine"

    assert bt.optional_operation_fits(Two(), "save_if_latest", ["save", "load"]) is False
    assert bt.optional_operation_fits(Store(), "save_if_latest", ["save", "load"]) is True
    assert bt.optional_operation_fits(LoadOverride(), "save_if_latest", ["load"]) is False


@pytest.mark.parametrize(
    "make, keeps",
    [
        (Store, True),
        (OnlyShortcut, True),  # overrides nothing the fast path stands for
        (OverridesSave, False),
        (MixedIn, False),
        (Plain, False),  # not the class at all
        (shadowed, False),
    ],
)
def test_keeps_operations_takes_the_fast_path_only_for_unchanged_methods(make, keeps):
    assert bt.keeps_operations(make(), Store, ["save"]) is keeps


def test_a_built_in_class_and_its_plain_subclass_keep_their_operations():
    from quarlo.runtime.workflow import InMemoryCheckpointManager

    class Plain(InMemoryCheckpointManager):
        pass

    class Custom(InMemoryCheckpointManager):
        async def save_checkpoint(self, *args, **kwargs):
            return await super().save_checkpoint(*args, **kwargs)

    for store, keeps in ((InMemoryCheckpointManager(), True), (Plain(), True), (Custom(), False)):
        assert bt.keeps_operations(store, InMemoryCheckpointManager, ["save_checkpoint"]) is keeps
        assert bt.optional_operation_fits(store, "save_checkpoint_if_latest", ["save_checkpoint"]) is keeps


# ---- methods patched onto a class the package made ----

@pytest.fixture
def own():
    """Fresh classes taken as the package's own (as the module finder takes every class an import made):
    Base, Store(Base) with an optional shortcut, and a user's plain subclass of Store."""

    class Base:
        def load(self):
            return "base load"

    class Store(Base):
        def save(self, item):
            return "saved"

        def save_if_latest(self, item, latest):
            return "saved if latest"

        def other(self):
            return "other"

    class UserPlain(Store):
        pass

    for cls in (Base, Store):
        bt.remember_own_namespace(cls)
    return Base, Store, UserPlain


def keeps(obj, base, names):
    return bt.keeps_operations(obj, base, names)




PATCHES = [
    # (class to patch: 0 Base, 1 Store; name; replacement)
    pytest.param(1, "save", lambda self, item: "fake", id="function"),
    pytest.param(1, "save", lambda self, *args, **kwargs: "catch-all", id="catch-all"),
    pytest.param(1, "save", mock.MagicMock(return_value="mock"), id="MagicMock"),
    pytest.param(1, "save", functools.wraps(lambda self, item: None)(lambda self, item: "wraps"), id="functools.wraps"),
    pytest.param(0, "load", lambda self: "fake load", id="inherited-from-a-base"),
]


@pytest.mark.parametrize("where, name, fake", PATCHES)
def test_a_method_patched_onto_the_class_or_a_base_is_not_the_packages_own(own, where, name, fake):
    Base, Store, UserPlain = own
    target = own[where]
    names = [name]
    for obj in (Store(), UserPlain()):
        assert keeps(obj, Store, names) and bt.optional_operation_fits(obj, "save_if_latest", names)
    assert bt.holds_own_namespace(Store) and bt.holds_own_namespace(UserPlain)
    with mock.patch.object(target, name, fake):
        for obj in (Store(), UserPlain()):  # the class itself, and a subclass of the patched class
            assert not keeps(obj, Store, names)
            assert not bt.optional_operation_fits(obj, "save_if_latest", names)
        assert not bt.holds_own_namespace(Store) and not bt.holds_own_namespace(UserPlain)
        # what the patch leaves alone stays the package's own
        assert keeps(Store(), Store, ["other"])
    # undone: the shortcut is back at once, for the class and its subclass
    for obj in (Store(), UserPlain()):
        assert keeps(obj, Store, names) and bt.optional_operation_fits(obj, "save_if_latest", names)
    assert bt.holds_own_namespace(Store) and bt.holds_own_namespace(UserPlain)


def test_patch_forms_that_add_or_delete_a_name(own):
    Base, Store, _ = own
    # a method patched onto the class that inherits it (mock puts it there, then deletes it again)
    with mock.patch.object(Store, "load", lambda self: "on Store"):
        assert not keeps(Store(), Store, ["load"]) and not bt.holds_own_namespace(Store)
    assert keeps(Store(), Store, ["load"]) and bt.holds_own_namespace(Store)
    # a name created on the class: nothing the package put there, but a change of the class
    with mock.patch.object(Store, "extra", lambda self: 1, create=True):
        assert keeps(Store(), Store, ["save"]) and not bt.holds_own_namespace(Store)
    # a method deleted from the class
    saved = Store.__dict__["other"]
    del Store.other
    try:
        assert not bt.holds_own_namespace(Store)
    finally:
        Store.other = saved
    assert bt.holds_own_namespace(Store)


def test_entries_python_adds_on_use_are_no_patch(own):
    _, Store, _ = own

    class Slotted(Store):
        __slots__ = ("a",)

    @typing.runtime_checkable
    class Saving(typing.Protocol):
        def save(self, item): ...

    for cls in (Slotted, Saving):
        bt.remember_own_namespace(cls)
    Store.__annotations__  # an empty dict put into the class on first read
    copy.copy(Slotted())  # copyreg keeps the slot names in the class
    assert isinstance(Store(), Saving)  # typing may keep the protocol's members in it
    assert "__annotations__" in Store.__dict__ and "__slotnames__" in Slotted.__dict__
    assert all(bt.holds_own_namespace(cls) for cls in (Store, Slotted, Saving))


def test_the_answer_follows_every_patch_and_undo_even_past_the_classes_version_tags(own):
    # CPython 3.12 and later give a class at most 1,000 version tags; past them nothing is cached, and the
    # answers stay right
    _, Store, UserPlain = own
    fake = lambda self, item: "fake"  # noqa: E731
    for _ in range(1_100):
        with mock.patch.object(Store, "save", fake):
            assert not keeps(UserPlain(), Store, ["save"]) and not bt.holds_own_namespace(Store)
        assert keeps(UserPlain(), Store, ["save"]) and bt.holds_own_namespace(Store)


def test_a_built_in_class_patched_or_unpatched():
    from quarlo.runtime.workflow import InMemoryCheckpointManager

    class Plain(InMemoryCheckpointManager):
        pass

    async def recording(self, *args, **kwargs):
        return None

    with mock.patch.object(InMemoryCheckpointManager, "save_checkpoint", recording):
        for store in (InMemoryCheckpointManager(), Plain()):
            assert not bt.keeps_operations(store, InMemoryCheckpointManager, ["save_checkpoint"])
            assert not bt.optional_operation_fits(store, "save_checkpoint_if_latest", ["save_checkpoint"])
    for store in (InMemoryCheckpointManager(), Plain()):
        assert bt.keeps_operations(store, InMemoryCheckpointManager, ["save_checkpoint"])
        assert bt.optional_operation_fits(store, "save_checkpoint_if_latest", ["save_checkpoint"])


def test_every_class_an_import_made_holds_what_its_module_put_there():
    # Imports of later modules change no class of an earlier one (that would read as a patch, and turn
    # the class's fast paths off for good): after every module is imported, no class differs from what
    # its import made but, at most, the holder of the signatures' default values, which grows as modules
    # are bound (and which no fast path stands for).
    out = run_child(
        "import importlib, pkgutil, quarlo\n"
        "from quarlo import _bridge_testing as bt\n"
        "for m in pkgutil.walk_packages(quarlo.__path__, 'quarlo.'):\n"
        "    importlib.import_module(m.name)\n"
        "print(sorted(f'{c.__module__}.{c.__qualname__}' for c, _ in bt.changed_own_namespaces()))\n"
    )
    assert out.strip() in ("[]", "['quarlo._signature_defaults']")


def test_an_instance_of_a_built_in_class_refuses_a_patched_method_saying_how_to_replace_it():
    from quarlo.runtime.workflow import InMemoryCheckpointManager
    from quarlo.runtime.workflow.engine import WorkflowEngine

    for obj, name in ((InMemoryCheckpointManager(), "save_checkpoint"), (WorkflowEngine(), "execute_node")):
        cls = type(obj).__qualname__
        message = (rf"^'{cls}' object attribute '{name}' is read-only: {cls} instances hold no attributes of their "
                   rf"own, so replace it on the class \(unittest\.mock\.patch\.object\({cls}, '{name}', \.\.\.\)\) "
                   rf"or in a subclass$")
        with pytest.raises(AttributeError, match=message):
            with mock.patch.object(obj, name, lambda *a, **k: None):
                pass
        with pytest.raises(AttributeError, match=message):
            delattr(obj, name)
        # unknown names and properties keep Python's own texts
        with pytest.raises(AttributeError) as unknown:
            obj.no_such_name = 1
        assert "read-only" not in str(unknown.value) and "patch" not in str(unknown.value)
