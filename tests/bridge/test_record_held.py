"""A record left out of the collector while it is the only holder of another record (an export row and
the memory record it wraps): every way the held record can leave the holder puts the holder back first,
so a cycle a user closes through the held record is still collected."""
import copy
import datetime as dt
import gc
import importlib
import weakref

import pytest

from quarlo.memory.export import ExportRow
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType


@pytest.fixture
def bridge():
    return importlib.import_module("quarlo._bridge_testing")


def untracked_record(bridge):
    now = dt.datetime(2026, 1, 2, 3, 4, 5)
    record = MemoryRecord(id="m1", content="text", memory_type=MemoryType.FACT, tenant="t", version=1,
                          metadata={"k": "v"}, created_at=now, updated_at=now)
    bridge.untrack_if_owned_atomic(record, True)  # as a store leaves a record it decoded
    assert not gc.is_tracked(record)
    return record


@pytest.fixture
def make_row(bridge):
    """A row left out of the collector, held by the caller alone (a fixture's value is kept by pytest)."""
    def make():
        row = ExportRow(untracked_record(bridge))
        bridge.untrack_if_owned_atomic(row)
        assert not gc.is_tracked(row)
        return row
    return make


class _Grab:
    """Compares through its own method, keeping what it is compared with."""

    def __init__(self):
        self.seen = []

    def __eq__(self, other):
        self.seen.append(other)
        return NotImplemented

    __hash__ = None


def _by_attribute(row):
    return row.record


def _by_match(row):
    match row:
        case ExportRow(record):
            return record


def _by_copy(row):
    return copy.copy(row).record


def _by_reduce(row):
    return row.__reduce__()[1][1]["record"]


def _by_referents(row):
    return next(x for x in gc.get_referents(row) if isinstance(x, MemoryRecord))


def _by_comparison(row):
    grab = _Grab()
    assert row != ExportRow(grab)
    return next(x for x in grab.seen if isinstance(x, MemoryRecord))


@pytest.mark.parametrize("reach", [_by_attribute, _by_match, _by_copy, _by_reduce, _by_referents, _by_comparison],
                         ids=["attribute", "match", "copy", "reduce", "get_referents", "comparison"])
def test_a_cycle_through_the_held_record_is_collected(make_row, reach):
    row = make_row()
    record = reach(row)
    assert gc.is_tracked(row) and record.id == "m1"
    record.metadata["row"] = row  # the record now refers back to its holder
    assert gc.is_tracked(record)
    gone = weakref.ref(row)
    del row, record
    gc.collect()
    assert gone() is None


def test_the_held_record_stays_whole(make_row):
    row = make_row()
    twin = copy.deepcopy(row)
    assert twin == row and twin.record is not row.record
    assert row.record.metadata == {"k": "v"} and row.feedback == []
    assert repr(row).startswith("ExportRow(record=MemoryRecord(id='m1'")


@pytest.mark.parametrize("hold", ["two rows", "weak reference", "caller", "tracked record"])
def test_a_record_reachable_otherwise_keeps_its_holder_tracked(bridge, hold):
    record = untracked_record(bridge)
    keep = []
    if hold == "two rows":
        keep.append(ExportRow(record))
    elif hold == "weak reference":
        keep.append(weakref.ref(record))
    elif hold == "tracked record":
        record.metadata  # a read hands the container out: the record is tracked again
        assert gc.is_tracked(record)
    row = ExportRow(record)
    if hold != "caller":
        del record
    bridge.untrack_if_owned_atomic(row)
    assert gc.is_tracked(row)


def test_a_row_of_an_ordinary_object_stays_tracked(bridge):
    row = ExportRow(_Grab())
    bridge.untrack_if_owned_atomic(row)
    assert gc.is_tracked(row)
