"""When a shortcut may stand in for the methods a user's class would have Python call.

A fast path reaches a built-in class's own code; an optional operation stands for a sequence of
interface calls. Either is taken only where the class that provides it also provides every method
it stands for (or inherits them from it): a subclass that overrides one of those methods, on the
class or on the instance, gets its override called.
"""
import pytest

from quarlo import _bridge_testing as bt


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
