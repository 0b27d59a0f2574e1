import collections
import json
import math
import re
import sqlite3
import sys

import pytest

from quarlo.runtime.workflow.checkpoint import (
    InMemoryCheckpointManager, SQLiteCheckpointManager, checkpoint_state, instance_from_state,
)
from quarlo.runtime.workflow.contracts import WorkflowContext, WorkflowError, WorkflowInstance, WorkflowStatus
from quarlo.runtime.workflow.errors import WorkflowError as QuarloWorkflowError
from quarlo.runtime.workflow.interfaces import WorkflowCheckpointInterface

ID = re.compile(r"^cp_[0-9a-f]{8}$")
KEYS = ["workflow_id", "workflow_name", "workflow_version", "status", "input", "node_outputs", "channels", "visits",
        "waiting_nodes", "created_at", "updated_at"]


def instance(**kw):
    base = dict(workflow_id="w1", workflow_name="wf", workflow_version="1.0", status=WorkflowStatus.WAITING,
                input={"q": "x"}, output={"a": {"v": 1}}, channels={"c": [1]}, visits={"a": 2},
                created_at=1.5, updated_at=2.5, metadata={"waiting_nodes": ["b"], "other": 1})
    base.update(kw)
    return WorkflowInstance(**base)


# ---- the checkpoint state ----

def test_state_round_trip_copies_one_level():
    inst = instance(context=WorkflowContext("w1", "wf", {}), checkpoint_id="cp_1", completed_at=3.0,
                    error=WorkflowError("E", "m"), node_states={"a": 1})
    state = checkpoint_state(inst)
    assert list(state) == KEYS and state["status"] == "waiting" and type(state["status"]) is str
    assert state["node_outputs"] == {"a": {"v": 1}} and state["waiting_nodes"] == ["b"]
    state["input"]["new"] = 1
    state["node_outputs"]["a"]["new"] = 1
    state["channels"]["new"] = 1
    assert inst.input == {"q": "x"} and inst.output == {"a": {"v": 1}} and inst.channels == {"c": [1]}
    assert state["channels"]["c"] is inst.channels["c"]
    back = instance_from_state(checkpoint_state(inst))
    for field in ("workflow_id", "workflow_name", "workflow_version", "input", "output", "channels", "visits",
                  "created_at", "updated_at"):
        assert getattr(back, field) == getattr(inst, field)
    assert back.status is WorkflowStatus.WAITING and back.metadata == {"waiting_nodes": ["b"]}
    assert (back.node_states, back.context, back.checkpoint_id, back.completed_at, back.error) == ({}, None, None,
                                                                                                    None, None)


def test_state_without_waiting_nodes_and_minimal_restore():
    state = checkpoint_state(instance(metadata={}, output={}))
    assert state["waiting_nodes"] == [] and state["node_outputs"] == {}
    minimal = {k: state[k] for k in KEYS[:6]}
    back = instance_from_state(minimal)
    assert (back.channels, back.visits, back.created_at, back.updated_at) == ({}, {}, 0.0, 0.0)
    assert back.metadata == {"waiting_nodes": []}


class ItemsOf:
    """A mapping of the caller's own kind: its items() yields whatever it was given."""

    def __init__(self, *items):
        self._items = items

    def items(self):
        return list(self._items)


@pytest.mark.parametrize("item", [["a", {"v": 1}], ("a",), (), ("a", {}, 3), 7, iter(["a", {"v": 2}])],
                         ids=["list", "one", "none", "three", "int", "iterator"])
def test_restore_unpacks_outputs_as_python_does(item):
    # The pairs of a duck-typed mapping are unpacked as `name, output = item` unpacks them.
    state = checkpoint_state(instance())
    probe = item if not hasattr(item, "__next__") else iter(["a", {"v": 2}])
    try:
        name, output = probe
    except (TypeError, ValueError) as e:
        expected = (type(e), str(e))
    else:
        expected = {name: dict(output)}
    state["node_outputs"] = ItemsOf(item)
    if isinstance(expected, dict):
        assert instance_from_state(state).output == expected
    else:
        with pytest.raises(expected[0]) as err:
            instance_from_state(state)
        assert str(err.value) == expected[1]


@pytest.mark.parametrize("missing", KEYS[:6])
def test_restore_names_the_missing_key(missing):
    state = checkpoint_state(instance())
    del state[missing]
    with pytest.raises(KeyError) as err:
        instance_from_state(state)
    assert err.value.args == (missing,)


@pytest.mark.parametrize("status, ok", [("paused", True), ("PAUSED", False), ("nope", False)])
def test_restore_status(status, ok):
    state = checkpoint_state(instance())
    state["status"] = status
    if ok:
        assert instance_from_state(state).status is WorkflowStatus.PAUSED
    else:
        with pytest.raises(ValueError):
            instance_from_state(state)


# ---- the stores ----

@pytest.fixture(params=["memory", "sqlite"])
def store(request):
    s = InMemoryCheckpointManager() if request.param == "memory" else SQLiteCheckpointManager()
    yield s
    if request.param == "sqlite":
        s.close()


async def test_store_contract(store):
    assert isinstance(store, WorkflowCheckpointInterface)
    assert await store.load_checkpoint("cp_00000000") is None
    assert await store.load_latest("a") is None
    assert await store.list_checkpoints("a") == [] and await store.delete_checkpoints("a") == 0
    ids = [await store.save_checkpoint("a", {"n": i}) for i in range(3)]
    other = await store.save_checkpoint("b", {"n": "b"})
    assert all(ID.match(i) for i in ids + [other]) and len(set(ids)) == 3
    assert await store.list_checkpoints("a") == ids
    listed = await store.list_checkpoints("a")
    listed.clear()
    assert await store.list_checkpoints("a") == ids
    assert await store.load_latest("a") == {"n": 2} and await store.load_checkpoint(ids[0]) == {"n": 0}
    assert await store.delete_checkpoints("a") == 3 and await store.delete_checkpoints("a") == 0
    assert await store.load_checkpoint(ids[1]) is None and await store.load_latest("a") is None
    assert await store.load_latest("b") == {"n": "b"}
    again = await store.save_checkpoint("a", {"n": 9})
    assert await store.list_checkpoints("a") == [again]
    null_id = await store.save_checkpoint("a", None)
    assert await store.load_checkpoint(null_id) is None


async def test_a_conditional_save_lands_only_on_the_latest_it_names(store):
    """save_checkpoint_if_latest writes only while the workflow's latest checkpoint (of the tenant) is the one it
    names, None meaning none at all; otherwise it writes nothing and answers None."""
    assert await store.save_checkpoint_if_latest("w", {"n": 0}, "cp_00000000") is None
    first = await store.save_checkpoint_if_latest("w", {"n": 1}, None)
    assert ID.match(first) and await store.save_checkpoint_if_latest("w", {"n": 9}, None) is None
    second = await store.save_checkpoint("w", {"n": 2})
    assert await store.save_checkpoint_if_latest("w", {"n": 9}, first) is None
    third = await store.save_checkpoint_if_latest("w", {"n": 3}, second)
    assert await store.list_checkpoints("w") == [first, second, third] and await store.load_latest("w") == {"n": 3}
    # a tenant's latest is its own: another tenant's checkpoint under the id does not count, a system save's does
    mine = await store.save_checkpoint_if_latest("t", {"t": "A"}, None, tenant_id="A")
    await store.save_checkpoint("t", {"t": "B"}, tenant_id="B")
    assert await store.save_checkpoint_if_latest("t", {"t": "A2"}, mine, tenant_id="A") is not None
    assert await store.save_checkpoint_if_latest("t", {"t": None}, mine) is None
    with pytest.raises(TypeError, match="latest must be a checkpoint id"):
        await store.save_checkpoint_if_latest("w", {}, 3)
    assert await store.list_checkpoints("w") == [first, second, third]


@pytest.mark.parametrize("bad", [None, 5])
@pytest.mark.parametrize("op, args", [
    ("save_checkpoint", ({"n": 1},)), ("save_checkpoint_if_latest", ({"n": 1}, None)), ("load_latest", ()),
    ("list_checkpoints", ()), ("delete_checkpoints", ()), ("load_checkpoint", ()),
])
async def test_ids_are_str_in_both_stores(store, op, args, bad):
    """One rule for both stores: a workflow id (or checkpoint id) that is not a str is refused, naming it, and
    nothing is stored."""
    what = "checkpoint_id" if op == "load_checkpoint" else "workflow_id"
    with pytest.raises(TypeError, match=f"^{what} must be str, not {type(bad).__name__}$"):
        await getattr(store, op)(bad, *args)
    assert getattr(store, "_by_workflow", {}) == {}


async def test_a_conditional_save_sees_the_writes_of_other_connections(tmp_path):
    path = str(tmp_path / "cp.db")
    one, two = SQLiteCheckpointManager(path), SQLiteCheckpointManager(path)
    first = await one.save_checkpoint("w", {"n": 1})
    assert await two.save_checkpoint_if_latest("w", {"n": 2}, first) is not None
    assert await one.save_checkpoint_if_latest("w", {"n": 9}, first) is None
    assert await one.load_latest("w") == {"n": 2}
    one.close()
    two.close()


class Opaque:
    def __init__(self):
        self.back = None


SURROGATE = "lone \ud800 and nul \x00"


async def test_memory_store_freezes_each_state_as_saved():
    """A load gives a new state equal to the one saved, as it was at the save: later changes to the saved
    containers do not reach it. Plain values of every kind come back equal; objects of other types and
    containers met again on their own path come back as the very objects; a container that appears twice comes
    back as one object twice."""
    store = InMemoryCheckpointManager()
    shared, loop, obj = [1, 2], [], Opaque()
    loop.append(loop)
    deep = inner = []
    for _ in range(200):
        inner.append([])
        inner = inner[0]
    state = {"x": [1, {"y": (2, 3.5, -0.0)}], "big": 2**80, "t": SURROGATE, "b": b"\x00\xff", "n": None,
             "f": False, "nan": math.nan, "a": shared, "a2": shared, "obj": obj, "tk": {(1, 2): "tuple key"},
             "loop": loop, "deep": deep, 7: "int key"}
    first = await store.save_checkpoint("a", state)
    state["x"][1]["y"] = "changed"
    shared.append(3)
    second = await store.save_checkpoint("a", state)
    back = await store.load_checkpoint(first)
    assert back is not state and back["x"] == [1, {"y": (2, 3.5, -0.0)}] and back["a"] == [1, 2]
    assert math.copysign(1, back["x"][1]["y"][2]) == -1 and math.isnan(back["nan"])
    assert (back["big"], back["t"], back["b"], back["n"], back["f"], back[7]) == (2**80, SURROGATE, b"\x00\xff",
                                                                                 None, False, "int key")
    assert back["a"] is back["a2"] and back["obj"] is obj and back["tk"] == {(1, 2): "tuple key"}
    assert back["loop"][0] is loop and back["deep"] == deep and list(back) == list(state)
    latest = await store.load_latest("a")
    assert latest["x"][1]["y"] == "changed" and latest["a"] == [1, 2, 3] and latest is not back
    again = await store.load_checkpoint(second)
    assert {k: v for k, v in again.items() if k != "nan"} == {k: v for k, v in latest.items() if k != "nan"}


async def test_memory_store_save_costs_what_changed():
    """Successive states of a run that change one small entry of a large state cost a few hundred bytes each,
    not the size of the state; deleting gives every byte back."""
    store = InMemoryCheckpointManager()
    big = {f"key{i}": [i, f"value {i}"] for i in range(5000)}

    def state(n):
        return {"input": dict(big), "node_outputs": {"a": {"n": n}, "b": {"v": "x"}}, "visits": {"a": n, "b": 1},
                "updated_at": float(n)}

    await store.save_checkpoint("w", state(0))
    one = store._bytes
    for n in range(1, 1001):
        await store.save_checkpoint("w", state(n))
    per_save = (store._bytes - one) / 1000
    assert one > 200_000 and per_save < 600, (one, per_save)
    assert (await store.load_latest("w"))["input"] == big and (await store.load_latest("w"))["visits"]["a"] == 1000
    ids = await store.list_checkpoints("w")
    assert (await store.load_checkpoint(ids[500]))["node_outputs"]["a"] == {"n": 500}
    assert await store.delete_checkpoints("w") == 1001 and store._bytes == 0


async def test_memory_store_bound_names_the_limit_and_the_workflow():
    store = InMemoryCheckpointManager(max_bytes=50_000)
    saved = [await store.save_checkpoint("w", {"n": "x" * 1000 + str(i)}) for i in range(10)]
    with pytest.raises(QuarloWorkflowError) as err:
        for i in range(100):
            await store.save_checkpoint("w", {"n": "y" * 1000 + str(i)})
    assert err.value.code == "CHECKPOINT_STORE_FULL" and "50000 bytes (max_bytes)" in err.value.message
    assert "'w'" in err.value.message and store._bytes <= 50_000
    assert (await store.list_checkpoints("w"))[:10] == saved
    for bad, error in [(0, ValueError), (-1, ValueError), ("1", TypeError), (True, TypeError)]:
        with pytest.raises(error, match="max_bytes"):
            InMemoryCheckpointManager(max_bytes=bad)


@pytest.mark.parametrize("bad, message", [
    (2**63, f"max_bytes is an integer out of range: it takes a number of bytes from 1 to {2**63 - 1}, not {2**63}"),
    (10**5000, f"max_bytes is an integer out of range: it takes a number of bytes from 1 to {2**63 - 1}, "
               "not an int of 5001 digits"),
    (-(10**5000), "max_bytes must be a positive number of bytes, not an int of 5001 digits"),
], ids=["past-63-bits", "past-the-digit-limit", "negative-past-the-digit-limit"])
async def test_memory_store_bound_out_of_range_is_named_so(bad, message):
    with pytest.raises(ValueError) as err:
        InMemoryCheckpointManager(max_bytes=bad)
    assert str(err.value) == message
    # The largest accepted bound is a working store.
    store = InMemoryCheckpointManager(max_bytes=2**63 - 1)
    assert await store.load_checkpoint(await store.save_checkpoint("w", {"n": 1})) is not None


def test_memory_store_leaves_cycles_through_held_objects_to_the_collector():
    import gc
    import weakref

    async def fill():
        store = InMemoryCheckpointManager()
        obj = Opaque()
        obj.back = store
        await store.save_checkpoint("a", {"obj": obj, "list": [obj], "keys": {(obj, 1): 1}, "set": {obj, (obj,)},
                                          "big": {(obj, i): i for i in range(5000)}})
        return weakref.ref(store), weakref.ref(obj)

    import asyncio
    refs = asyncio.run(fill())
    gc.collect()
    assert all(r() is None for r in refs)


async def test_sqlite_json_form(tmp_path):
    path = str(tmp_path / "cp.db")
    store = SQLiteCheckpointManager(path)
    state = {"text": "h\u00e9llo \U0001f600", 2: "int key", True: "bool key", None: "none key", "nan": math.nan,
             "inf": [math.inf, -math.inf], "nested": {"z": 1, "a": [1.5, None, False]}}
    cid = await store.save_checkpoint("w\u00e9", state)
    raw = sqlite3.connect(path).execute("SELECT workflow_id, state_json, created_at FROM workflow_checkpoints").fetchone()
    assert raw[0] == "w\u00e9" and raw[1] == json.dumps(state) and isinstance(raw[2], float)
    loaded = await store.load_checkpoint(cid)
    assert loaded["text"] == state["text"] and loaded["2"] == "int key" and loaded["true"] == "bool key"
    assert loaded["null"] == "none key" and math.isnan(loaded["nan"]) and loaded["nested"] == state["nested"]
    with pytest.raises(TypeError):
        await store.save_checkpoint("w", {"bad": object()})
    assert len(await store.list_checkpoints("w\u00e9")) == 1 and await store.list_checkpoints("w") == []
    store.close()


async def test_sqlite_file_survives_close_and_reopen(tmp_path):
    path = str(tmp_path / "cp.db")
    store = SQLiteCheckpointManager(path)
    await store.save_checkpoint("a", {"v": 1})
    store.close()
    store.close()
    await store.save_checkpoint("a", {"v": 2})
    store.close()
    reopened = SQLiteCheckpointManager(path)
    assert await reopened.load_latest("a") == {"v": 2} and len(await reopened.list_checkpoints("a")) == 2
    indexes = [r[0] for r in sqlite3.connect(path).execute("SELECT name FROM sqlite_master WHERE type='index'")]
    assert "idx_workflow_checkpoints_workflow" in indexes
    reopened.close()


async def test_closed_memory_database_loses_its_table():
    store = SQLiteCheckpointManager()
    await store.save_checkpoint("a", {})
    store.close()
    with pytest.raises(sqlite3.OperationalError, match="no such table"):
        await store.load_latest("a")


def test_sqlite_refuses_a_bad_path(tmp_path):
    with pytest.raises(sqlite3.OperationalError):
        SQLiteCheckpointManager(str(tmp_path / "missing" / "dir" / "cp.db"))


# ---- tenants ----

async def test_tenants_never_cross(store):
    """Two tenants (and the system) save under the same workflow id: a call naming a tenant reads, lists and
    deletes only that tenant's checkpoints; a system call sees all of them but does not pick among tenants."""
    a = [await store.save_checkpoint("w", {"t": "A", "n": i}, tenant_id="A") for i in range(2)]
    b = await store.save_checkpoint("w", {"t": "B"}, tenant_id="B")
    system = await store.save_checkpoint("s", {"t": None})
    assert await store.list_checkpoints("w", tenant_id="A") == a
    assert await store.list_checkpoints("w", tenant_id="B") == [b]
    assert await store.list_checkpoints("w") == a + [b]
    assert await store.load_latest("w", tenant_id="A") == {"t": "A", "n": 1}
    assert await store.load_latest("w", tenant_id="B") == {"t": "B"}
    assert await store.load_checkpoint(a[0], tenant_id="B") is None and await store.load_checkpoint(a[0]) is not None
    # system rows are reachable only without a tenant
    assert await store.load_checkpoint(system, tenant_id="A") is None
    assert await store.load_latest("s", tenant_id="A") is None and await store.load_latest("s") == {"t": None}
    assert await store.list_checkpoints("s", tenant_id="A") == [] and await store.delete_checkpoints("s", tenant_id="A") == 0
    for call in (store.load_latest, store.delete_checkpoints):
        with pytest.raises(ValueError, match="'w' has checkpoints of more than one tenant"):
            await call("w")
    assert await store.list_checkpoints("w") == a + [b]  # the refused delete changed nothing
    assert await store.delete_checkpoints("w", tenant_id="B") == 1
    assert await store.list_checkpoints("w", tenant_id="A") == a and await store.load_latest("w", tenant_id="B") is None
    assert await store.load_latest("w") == {"t": "A", "n": 1}  # one tenant left: the system call may act
    assert await store.delete_checkpoints("w") == 2 and await store.list_checkpoints("w") == []


@pytest.mark.parametrize("tenant, error", [("", ValueError), (7, TypeError)])
async def test_tenant_must_be_a_name(store, tenant, error):
    with pytest.raises(error, match="tenant_id"):
        await store.save_checkpoint("w", {}, tenant_id=tenant)
    with pytest.raises(error, match="tenant_id"):
        await store.load_latest("w", tenant_id=tenant)
    assert await store.list_checkpoints("w") == []


async def test_sqlite_file_of_the_first_layout_is_migrated(tmp_path):
    """A file written before checkpoints kept their tenant stays readable: its rows become system rows."""
    path = str(tmp_path / "old.db")
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE workflow_checkpoints (\ncheckpoint_id TEXT PRIMARY KEY,\nworkflow_id TEXT NOT NULL,\n"
               "state_json TEXT NOT NULL,\ncreated_at REAL NOT NULL\n)")
    db.execute("INSERT INTO workflow_checkpoints VALUES ('cp_0000abcd', 'w', '{\"v\": 1}', 1.0)")
    db.commit()
    db.close()
    store = SQLiteCheckpointManager(path)
    assert await store.load_latest("w") == {"v": 1} and await store.load_checkpoint("cp_0000abcd") == {"v": 1}
    assert await store.load_latest("w", tenant_id="A") is None
    mine = await store.save_checkpoint("w", {"v": 2}, tenant_id="A")
    assert await store.list_checkpoints("w", tenant_id="A") == [mine]
    assert await store.list_checkpoints("w") == ["cp_0000abcd", mine]
    store.close()
    reopened = SQLiteCheckpointManager(path)  # the migration is not run twice
    assert await reopened.load_latest("w", tenant_id="A") == {"v": 2}
    reopened.close()
    columns = [r[1] for r in sqlite3.connect(path).execute("PRAGMA table_info(workflow_checkpoints)")]
    assert columns == ["checkpoint_id", "workflow_id", "state_json", "created_at", "tenant_id"]


@pytest.mark.parametrize("version", [1, 0, "'two'", 2.5, -3, "NULL", 2])
async def test_sqlite_file_with_a_wrong_version_row_opens(tmp_path, version):
    """A file that already holds the tenant column, but whose version row says less (or holds junk), opens with its
    data intact and its version row mended; the layout is unchanged."""
    path = str(tmp_path / "cp.db")
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE workflow_checkpoints (\ncheckpoint_id TEXT PRIMARY KEY,\nworkflow_id TEXT NOT NULL,\n"
               "state_json TEXT NOT NULL,\ncreated_at REAL NOT NULL\n, tenant_id TEXT)")
    db.execute("INSERT INTO workflow_checkpoints VALUES ('cp_0000000a', 'w', '{\"v\": \"a\"}', 1.0, 'A')")
    db.execute("INSERT INTO workflow_checkpoints VALUES ('cp_0000000b', 'w', '{\"v\": \"b\"}', 1.0, 'B')")
    db.execute("CREATE TABLE quarlo_schema_versions (name TEXT PRIMARY KEY, version INTEGER)")
    db.execute(f"INSERT INTO quarlo_schema_versions VALUES ('workflow_checkpoints', {version})")
    db.commit()
    db.close()
    store = SQLiteCheckpointManager(path)
    assert await store.load_latest("w", tenant_id="A") == {"v": "a"} and await store.load_latest("w", tenant_id="B") == {"v": "b"}
    mine = await store.save_checkpoint("w", {"v": "a2"}, tenant_id="A")
    assert await store.list_checkpoints("w", tenant_id="A") == ["cp_0000000a", mine]
    store.close()
    db = sqlite3.connect(path)
    columns = [r[1] for r in db.execute("PRAGMA table_info(workflow_checkpoints)")]
    assert columns == ["checkpoint_id", "workflow_id", "state_json", "created_at", "tenant_id"]
    assert db.execute("SELECT version FROM quarlo_schema_versions WHERE name = 'workflow_checkpoints'").fetchone() == (2,)
    db.close()


# ---- errors name the file ----

def test_corrupted_file_is_named(tmp_path):
    path = tmp_path / "cp.db"
    path.write_bytes(b"this is no database " * 400)
    with pytest.raises(sqlite3.DatabaseError) as err:
        SQLiteCheckpointManager(str(path))
    assert str(path) in str(err.value) and "workflow checkpoint store" in str(err.value)


async def test_operation_error_names_the_file_and_the_workflow(tmp_path):
    path = tmp_path / "cp.db"
    store = SQLiteCheckpointManager(str(path))
    sqlite3.connect(path).execute("DROP TABLE workflow_checkpoints")
    with pytest.raises(sqlite3.OperationalError, match="no such table") as err:
        await store.load_latest("run-7")
    assert str(path) in str(err.value) and "'run-7'" in str(err.value)
    store.close()


BIG_ROW = json.dumps({"n%d" % i: {"v": i, "f": i / 7, "t": "x\u00e9"} for i in range(20000)} | {"l": list(range(40000))})


@pytest.mark.parametrize("text", [
    '{"big": [18446744073709551616, -9223372036854775809, 123456789012345678901234567890], "i": 9223372036854775807}',
    '{"f": [1e400, -1e400, 1e-400, -0.0, 0.1, 1.0, 1E2, 2.5e-5, 17976931348623157e292]}',
    '{"c": [NaN, Infinity, -Infinity]}',
    '{"k": 1, "k": 2, "o": {"a": 1, "b": 2, "a": 3}}',
    '{"s": "\\ud800 \\udfff \\ud83d\\ude00 \\u0000", "\\udc80": true}',
    '[]', '"text"', 'null', ' 12 ',
    BIG_ROW,
])
async def test_rows_load_as_json_loads_reads_them(tmp_path, text):
    """Another program's rows read back exactly as json.loads reads them: types, integers past 64 bits, floats,
    the spelled-out constants, duplicate names (the last wins), lone surrogates; a large row too."""
    path = tmp_path / "cp.db"
    store = SQLiteCheckpointManager(str(path))
    cid = await store.save_checkpoint("w", {})
    with sqlite3.connect(path) as db:
        db.execute("UPDATE workflow_checkpoints SET state_json = ?", (text,))
    want = repr(json.loads(text))
    assert repr(await store.load_checkpoint(cid)) == want
    assert repr(await store.load_latest("w")) == want
    store.close()


@pytest.mark.parametrize("text", ['{"a": 1', '', '\ufeff{}', '{"a": 1} x', '{"n": ' + "9" * 5000 + '}', BIG_ROW[:-1]])
async def test_damaged_rows_raise_what_json_loads_raises(tmp_path, text):
    path = tmp_path / "cp.db"
    store = SQLiteCheckpointManager(str(path))
    cid = await store.save_checkpoint("w", {})
    with sqlite3.connect(path) as db:
        db.execute("UPDATE workflow_checkpoints SET state_json = ?", (text,))
    with pytest.raises(ValueError) as want:
        json.loads(text)
    for read in (store.load_checkpoint(cid), store.load_latest("w")):
        with pytest.raises(type(want.value)) as got:
            await read
        assert str(got.value) == str(want.value)
    store.close()


def run_now(awaitable):
    """The in-memory store's answer, from code that cannot await (a finalizer)."""
    try:
        awaitable.send(None)
    except StopIteration as done:
        return done.value
    raise AssertionError("the call suspended")


@pytest.mark.parametrize("tenant", [None, "A"])
async def test_memory_delete_is_whole_to_code_run_while_it_lets_states_go(tenant):
    """A delete lets its states go one by one; code run meanwhile (here a finalizer of an object the oldest state
    holds) finds every deleted checkpoint gone, the others (another tenant's) kept, and its own save kept."""
    store = InMemoryCheckpointManager()
    seen = {}

    class Held:
        def __del__(self):
            seen["loads"] = [run_now(store.load_checkpoint(c, tenant_id=tenant)) for c in doomed]
            seen["listed"] = run_now(store.list_checkpoints("w", tenant_id=tenant))
            seen["other"] = run_now(store.list_checkpoints("w", tenant_id="B")) if tenant else None
            seen["saved"] = run_now(store.save_checkpoint("w", {"after": 1}, tenant_id=tenant))

    doomed = [await store.save_checkpoint("w", {"held": Held()}, tenant_id=tenant)]
    others = [await store.save_checkpoint("w", {"b": i}, tenant_id="B") for i in range(3)] if tenant else []
    doomed += [await store.save_checkpoint("w", {"n": i}, tenant_id=tenant) for i in range(300)]
    assert await store.delete_checkpoints("w", tenant_id=tenant) == 301
    assert seen["loads"] == [None] * 301 and seen["listed"] == []
    assert seen["other"] == (others if tenant else None)
    assert await store.list_checkpoints("w", tenant_id=tenant) == [seen["saved"]]
    assert await store.load_checkpoint(seen["saved"], tenant_id=tenant) == {"after": 1}
    assert all([await store.load_checkpoint(c) is None for c in doomed])


def levels_of(value):
    """How many lists hold one another, from `value` down its first items (without recursion)."""
    n = 0
    while isinstance(value, list):
        n, value = n + 1, value[0] if value else None
    return n


async def test_rows_nested_deep_load_up_to_the_readers_limit_and_name_file_and_row_past_it(tmp_path):
    path = tmp_path / "cp.db"
    store = SQLiteCheckpointManager(str(path))
    cid = await store.save_checkpoint("run-7", {})
    # Another program's rows: the object and 999 arrays (the reader's 1000 levels), then one more.
    deep_ok = '{"a": ' + "[" * 999 + "]" * 999 + "}"
    with sqlite3.connect(path) as db:
        db.execute("UPDATE workflow_checkpoints SET state_json = ?", (deep_ok,))
    assert levels_of((await store.load_checkpoint(cid))["a"]) == 999
    assert levels_of((await store.load_latest("run-7"))["a"]) == 999
    with sqlite3.connect(path) as db:
        db.execute("UPDATE workflow_checkpoints SET state_json = ?", ('{"a": ' + "[" * 1000 + "]" * 1000 + "}",))
    for read, row in [(store.load_checkpoint(cid), f"loading checkpoint '{cid}'"),
                      (store.load_latest("run-7"), "loading the latest checkpoint of workflow 'run-7'")]:
        with pytest.raises(sqlite3.DatabaseError) as err:
            await read
        assert not isinstance(err.value, sqlite3.OperationalError)
        assert str(err.value) == ("the stored state does not read: JSON nested too deeply: arrays and objects nest "
                                  "at most 1000 levels, and level 1001 opens at line 1 column 1006 (char 1005) "
                                  f"(workflow checkpoint store at {str(path)!r}, {row})")
        assert isinstance(err.value.__cause__, RecursionError)
    store.close()



# ---- large states saved while other threads run ----

class Str(str):
    def __str__(self):
        return "not this"

    def __eq__(self, other):
        raise AssertionError("a key compared")

    __hash__ = str.__hash__


class Int(int):
    def __repr__(self):
        return "not this"


class Float(float):
    def __repr__(self):
        return "not this"


class Dict(dict):
    pass


class List(list):
    pass


class Hiding(dict):
    """Lists through items() only the keys that do not start with "_", as json.dumps reads a dict subclass."""

    def items(self):
        return [(k, v) for k, v in dict.items(self) if not str(k).startswith("_")]


class NotPairs(dict):
    def items(self):
        return [("a",)]


def nested(levels):
    value = "bottom"
    for i in range(levels):
        value = [value, {"at": i}]
    return value


@pytest.fixture
def other_thread():
    """An idle thread: a long call then lets the GIL go between its units, taken or not."""
    import threading
    done = threading.Event()
    thread = threading.Thread(target=done.wait)
    thread.start()
    yield
    done.set()
    thread.join()


@pytest.mark.parametrize("state", [
    {"nan": math.nan, "inf": [math.inf, -math.inf], "zero": -0.0, "tiny": 5e-324, "huge": 1e308,
     "big": [2**200, -(2**70), 2**63, -(2**63) - 1]},
    {"lone": "a \ud800 b \udfff", "nul": "\x00", "astral": "\U0001f600", "latin": "h\u00e9llo", "": ""},
    {Str("key"): Str("value"), "n": Int(7), "f": Float(1.5), "d": Dict(a=List([1, (2, 3)])), 3: "int",
     2.5: "float", True: "bool", None: "none"},
    {"deep": nested(150), "empty": [{}, [], ()]},
    {"hidden": Hiding(a=1, _secret="kept out"), "many": Hiding({f"k{i}": [i] for i in range(5000)} | {"_x": 0}),
     "sorted": [Hiding(b=1, a=2)]},
    {"node_outputs": {f"n{i}": {"v": i, "t": "x" * (i % 7), "f": i / 3} for i in range(20000)},
     "order": [f"n{i}" for i in range(20000)]},
], ids=["numbers", "texts", "subclasses-and-keys", "nested", "dict-subclass-items", "large"])
async def test_sqlite_writes_json_dumps_text_of_any_state(tmp_path, other_thread, state):
    path = str(tmp_path / "cp.db")
    store = SQLiteCheckpointManager(path)
    await store.save_checkpoint("w", state)
    assert await store.save_checkpoint_if_latest("w", state, (await store.list_checkpoints("w"))[0])
    with sqlite3.connect(path) as db:
        rows = [r[0] for r in db.execute("SELECT state_json FROM workflow_checkpoints")]
    assert rows == [json.dumps(state)] * 2
    store.close()


async def test_sqlite_refuses_a_dict_subclass_listing_other_than_pairs_as_json_dumps_does(tmp_path):
    with pytest.raises(ValueError) as theirs:
        json.dumps({"d": NotPairs(a=1)})
    store = SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    with pytest.raises(ValueError) as ours:
        await store.save_checkpoint("w", {"d": NotPairs(a=1)})
    assert str(ours.value) == str(theirs.value) == "items must return 2-tuples"
    assert await store.list_checkpoints("w") == []
    store.close()


async def test_sqlite_refuses_what_json_cannot_write_in_a_large_state(tmp_path, other_thread):
    store = SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    state = {"node_outputs": {f"n{i}": {"v": i} for i in range(20000)}}
    state["node_outputs"]["n19999"]["v"] = {1, 2}
    with pytest.raises(TypeError, match="^Object of type set is not JSON serializable$"):
        await store.save_checkpoint("w", state)
    assert await store.list_checkpoints("w") == []
    store.close()


@pytest.mark.parametrize("kind", ["memory", "sqlite"])
async def test_a_large_save_reads_each_container_whole_while_another_thread_changes_the_state(kind, tmp_path):
    """Another thread replaces (and so frees) the inner dicts of many parts, and rewrites a list, while a large
    state is saved: each saved container is one the state held at that place at some moment, whole, never
    another's (a freed dict's address taken by a new one elsewhere does not make the new one the old)."""
    import sys
    import threading
    parts = [{f"k{j}": {"k": f"{i}/{j}", "g": 0} for j in range(40)} for i in range(1000)]
    names = [f"c{i}" for i in range(20000)]
    state = {"parts": parts, "names": names}
    store = InMemoryCheckpointManager() if kind == "memory" else SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    stop, rounds = threading.Event(), [0]

    def change():
        while not stop.is_set():
            g = rounds[0] = rounds[0] + 1
            for i in range(g % 3, len(parts), 3):
                part = parts[i]
                for j in range(0, 40, 2):
                    part[f"k{j}"] = {"k": f"{i}/{j}", "g": g}
            names[g % 100:] = [f"c{i}" for i in range(g % 100, 20000)]  # new texts, one step

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=change)
    thread.start()
    try:
        ids = [await store.save_checkpoint("w", state) for _ in range(5)]
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    for cid in ids:
        got = await store.load_checkpoint(cid)
        assert len(got["parts"]) == 1000 and got["names"] == [f"c{i}" for i in range(20000)]
        for i, part in enumerate(got["parts"]):
            assert list(part) == [f"k{j}" for j in range(40)]
            assert all(value["k"] == f"{i}/{key[1:]}" and set(value) == {"k", "g"} for key, value in part.items())
    if kind == "sqlite":
        store.close()


async def test_a_conditional_save_of_a_large_state_gives_way_to_a_save_made_while_it_froze():
    """Another thread saves the same workflow while a large conditional save freezes its state: the condition is
    asked after the freeze, with the write, so a save that lands first makes the conditional one give way."""
    import sys
    import threading
    store = InMemoryCheckpointManager()
    state = {"node_outputs": {f"n{i}": {"v": i} for i in range(30000)}}
    go, stop, theirs = threading.Event(), threading.Event(), []

    def save():
        go.wait()
        while not stop.is_set() and len(theirs) < 50:
            theirs.append(run_now(store.save_checkpoint("w", {"theirs": len(theirs)})))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=save)
    thread.start()
    try:
        go.set()
        ours = await store.save_checkpoint_if_latest("w", state, None)
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    listed = await store.list_checkpoints("w")
    assert (listed[0] == ours) if ours is not None else (listed == theirs), (ours, listed[:3])


def change_outputs(outputs):
    """Three changes of a run's outputs in one step: one removed from the middle, one replaced, one added."""
    del outputs["n25000"]
    outputs["n10"] = {"v": "new"}
    outputs["late"] = {"v": "late"}


class ChangesOutputs:
    """Changes the outputs as the collector finalises it (it is its own cycle)."""

    def __init__(self, outputs, change=change_outputs):
        self.outputs, self.change, self.me = outputs, change, self

    def __del__(self):
        self.change(self.outputs)


def copy_of(outputs):
    return {name: dict(out) for name, out in outputs.items()}


async def save_beside_a_change(store, state, by, outputs=None, make_change=change_outputs, copy=copy_of):
    """Saves `state` while a thread that waits for the GIL from before the save begins changes its outputs at
    its first chance once the save's read of them is under way (by a finaliser the collector runs there, for
    "finaliser"; `outputs`, `make_change` and `copy` for another container of the state), and returns the
    checkpoint's id, the outputs as they were before the change, and whether the change was made while the save
    was under way (a thread the system leaves unrun through the save makes it after). The read is under way once it has reached the first output,
    which the save then holds (a container held elsewhere too is kept by the walk): a chance the thread gets
    before that, while a next save goes over the checkpoint before, passes."""
    import gc
    import sys
    import threading
    outputs = state["node_outputs"] if outputs is None else outputs
    first = next(iter(outputs.values() if isinstance(outputs, dict) else outputs))
    before = copy(outputs)
    ready, done, seen = threading.Event(), [False], []

    def change():
        held = sys.getrefcount(first)
        ready.set()
        while sys.getrefcount(first) == held and not done[0]:
            pass
        def made(target):
            make_change(target)
            seen.append(not done[0])

        if by == "thread":
            made(outputs)
        else:
            ChangesOutputs(outputs, made)
            gc.collect()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=change)
    thread.start()
    try:
        ready.wait()
        cid = await store.save_checkpoint("w", state)
    finally:
        done[0] = True
        thread.join()
        sys.setswitchinterval(interval)
    assert len(seen) == 1
    return cid, before, seen[0]


@pytest.mark.parametrize("by", ["thread", "finaliser"])
@pytest.mark.parametrize("first", [True, False], ids=["first-save", "next-save"])
async def test_a_large_dict_changed_while_it_is_saved_is_saved_whole_as_it_was_before_or_after(by, first):
    """Another thread (or a finaliser the collector runs on it) changes a large dict of node outputs while a save
    reads it: the checkpoint is the dict as it was before the change or after it, whole, never a mix, and later
    changes do not reach it. The change lands while the save reads the dict, which it then reads again, so a
    try gives the dict after the change (a few tries: a thread the system left unrun through the read comes in
    after it; under load that may take many)."""
    seen_after = False
    for _ in range(100):
        outputs = {f"n{i}": {"v": i} for i in range(50000)}
        state = {"status": "running", "node_outputs": outputs}
        store = InMemoryCheckpointManager()
        if not first:
            await store.save_checkpoint("w", state)
            outputs["n7"] = {"v": "next"}
        cid, before, landed = await save_beside_a_change(store, state, by)
        if not landed:  # the system left the thread unrun through the save: another try
            continue
        after = copy_of(outputs)
        assert "late" in after and "n25000" not in after
        outputs["n11"]["v"] = "later"
        outputs["later"] = {}
        got = await store.load_checkpoint(cid)
        assert got["node_outputs"] in (before, after) and got["status"] == "running"
        assert list(got["node_outputs"]) == list(after if got["node_outputs"] == after else before)
        if got["node_outputs"] == after:
            seen_after = True
            break
    assert seen_after


async def test_large_saves_beside_a_thread_that_changes_the_dict_at_every_turn_each_give_one_moment_of_it():
    """One thread changes a large dict at every chance it gets and another saves it to a store of its own over and
    over, while the loop's thread saves it too (reads that each change meets give way to a copy of its entries):
    every checkpoint of either store is the dict at one moment (its first and last outputs from the same round),
    and each save ends."""
    import sys
    import threading
    outputs = {f"n{i}": {"v": i} for i in range(50000)}
    outputs["n0"] = outputs["tail"] = {"v": 0}
    state = {"node_outputs": outputs}
    ours, theirs = InMemoryCheckpointManager(), InMemoryCheckpointManager()
    stop = threading.Event()

    def change():
        g = 0
        while not stop.is_set():
            g += 1
            outputs.update({"n0": {"v": g}, f"x{g % 5}": g, "tail": {"v": g}})  # one step

    def save():
        while not stop.is_set():
            run_now(theirs.save_checkpoint("w", state))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    threads = [threading.Thread(target=change), threading.Thread(target=save)]
    for thread in threads:
        thread.start()
    try:
        ids = [await ours.save_checkpoint("w", state) for _ in range(4)]
    finally:
        stop.set()
        for thread in threads:
            thread.join()
        sys.setswitchinterval(interval)
    saved = [await ours.load_checkpoint(cid) for cid in ids]
    saved += [await theirs.load_checkpoint(cid) for cid in await theirs.list_checkpoints("w")]
    for got in saved:
        out = got["node_outputs"]
        assert out["n0"] == out["tail"] and len(out) == 50001 + min(out["n0"]["v"], 5)


def change_items(items):
    """Three changes of a large list in one step each: one removed from the middle, one replaced, one added."""
    del items[25000]
    items[0] = {"v": "new"}
    items.append({"v": "late"})


def copy_of_items(items):
    return [dict(item) for item in items]


@pytest.mark.parametrize("by", ["thread", "finaliser"])
@pytest.mark.parametrize("first", [True, False], ids=["first-save", "next-save"])
async def test_a_large_list_changed_while_it_is_saved_is_saved_whole_as_it_was_before_or_after(by, first):
    """Another thread (or a finaliser) changes a large list of a node's output while a save reads it: the
    checkpoint is the list as it was before the change or after it, whole, and later changes do not reach it.
    The change lands while the save reads the list, which it then reads again, so a try gives the list after
    the change."""
    seen_after = False
    for _ in range(100):
        items = [{"v": i} for i in range(50000)]
        state = {"status": "running", "node_outputs": {"n": items}}
        store = InMemoryCheckpointManager()
        if not first:
            await store.save_checkpoint("w", state)
            items[7] = {"v": "next"}
        cid, before, landed = await save_beside_a_change(store, state, by, items, change_items, copy_of_items)
        if not landed:  # the system left the thread unrun through the save: another try
            continue
        after = copy_of_items(items)
        assert after[-1] == {"v": "late"} and len(after) == 50000
        items[11]["v"] = "later"
        items.append({})
        got = (await store.load_checkpoint(cid))["node_outputs"]["n"]
        assert type(got) is list and got in (before, after), (len(got), got[:12])
        if got == after:
            seen_after = True
            break
    assert seen_after


async def test_large_saves_beside_a_thread_that_changes_the_list_at_every_turn_each_give_one_moment_of_it():
    """One thread changes a large list at every chance it gets (its first and last items, in one step) while
    the loop's thread saves it over and over (reads that each change meets give way to a copy of its items):
    every checkpoint is the list at one moment, and each save ends."""
    import sys
    import threading
    items = [{"v": i} for i in range(50000)]
    items[0] = items[-1] = {"v": 0}
    state = {"node_outputs": {"n": items}}
    store = InMemoryCheckpointManager()
    stop = threading.Event()

    def change():
        g = 0
        while not stop.is_set():
            g += 1
            now = {"v": g}
            items[::len(items) - 1] = [now, now]  # one step

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=change)
    thread.start()
    try:
        ids = [await store.save_checkpoint("w", state) for _ in range(4)]
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    for cid in ids:
        got = (await store.load_checkpoint(cid))["node_outputs"]["n"]
        assert len(got) == 50000 and got[0] == got[-1] and got[0] is got[-1]
        assert got[1:4] == [{"v": 1}, {"v": 2}, {"v": 3}]


@pytest.mark.parametrize("kind", [list, tuple])
async def test_large_lists_and_tuples_keep_their_shape_sharing_and_cost(kind):
    """A list or tuple long enough to be read in steps comes back as it was saved, of its own type, a
    container met twice as one object, a container met on its own path as the very object, later changes not
    reaching it; its cost grows by one item's from a size read whole to one read in steps, and a next save of
    it unchanged costs nothing."""
    shared, obj = {"s": [1]}, Opaque()
    head = [shared, obj, 2**80, "text", 1.5, None, shared]
    store = InMemoryCheckpointManager()
    costs = []
    for n in (4094, 4095, 4096, 4097):
        seq = kind(head + [f"item {i:05}" for i in range(n - len(head))])
        state = {"node_outputs": {"n": seq, "again": shared}}
        was = store._bytes
        cid = await store.save_checkpoint(f"w{n}", state)
        costs.append(store._bytes - was)
        await store.save_checkpoint(f"w{n}", state)
        assert store._bytes - was == costs[-1]
        shared["s"].append(n)
        got = (await store.load_checkpoint(cid))["node_outputs"]
        assert type(got["n"]) is kind and got["n"] == kind([{"s": [1]}] + head[1:6] + [{"s": [1]}] + list(seq[7:]))
        assert got["n"][0] is got["n"][6] is got["again"] and got["n"][1] is obj
        shared["s"][:] = [1]
    assert costs[1] - costs[0] == costs[2] - costs[1] == costs[3] - costs[2] > 0, costs
    loop = [None] * 5000
    loop[4999] = loop
    back = (await store.load_checkpoint(await store.save_checkpoint("loop", {"l": loop})))["l"]
    assert back is not loop and back[4999] is loop and len(back) == 5000


@pytest.mark.parametrize("kind", [list, tuple])
async def test_a_container_only_a_large_sequence_holds_at_two_places_comes_back_as_one(kind):
    """A container that nothing but a large list or tuple holds, at its first and last places, is one object in
    the checkpoint, apart from its neighbours."""
    items = [{"v": i} for i in range(5000)]
    items[-1] = items[0]
    seq = kind(items)
    del items
    store = InMemoryCheckpointManager()
    got = (await store.load_checkpoint(await store.save_checkpoint("w", {"n": seq})))["n"]
    assert got[0] is got[-1] and got[0] == {"v": 0} and got[1] is not got[2] and list(got) == list(seq)


SHRUNK_WHILE_READ_CHILD = r"""
import asyncio, sys, threading
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager

async def main():
    sys.setswitchinterval(0.0005)
    landed = []
    for cut in (lambda l: l.clear(), lambda l: l.__delitem__(slice(100, None))):
        for _ in range(100):  # a try the system left the cutting thread unrun through is another try
            store = InMemoryCheckpointManager()
            items = [{"v": i} for i in range(50000)]
            first, done = items[0], [False]
            held = sys.getrefcount(first)

            def change():
                while sys.getrefcount(first) == held and not done[0]:
                    pass
                cut(items)

            thread = threading.Thread(target=change)
            thread.start()
            try:
                cid = await store.save_checkpoint("w", {"n": items})
            finally:
                done[0] = True
                thread.join()
            got = (await store.load_checkpoint(cid))["n"]
            assert got == [{"v": i} for i in range(len(got))] and len(got) in (0, 100, 50000), len(got)
            if len(got) != 50000:  # cut once the read had begun, and before it ended
                landed.append(len(got))
                break
    print(len(landed))

asyncio.run(main())
"""


def test_a_large_list_cut_short_while_it_is_saved_is_saved_whole():
    """Another thread empties a large list, or cuts it to its first hundred items, while a save reads it: the
    save neither reads past its end nor crashes, and gives the list before or after the cut (in a child: a read
    past the end would end the process); a try whose cut came only after the read is another try."""
    import subprocess
    done = subprocess.run([sys.executable, "-c", SHRUNK_WHILE_READ_CHILD], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "2", done.stdout


NO_WATCHER_LEFT_CHILD = r"""
import asyncio, _testcapi
taken = []
while True:
    try:
        taken.append(_testcapi.add_dict_watcher(0))
    except RuntimeError:
        break
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
outputs = {"n%d" % i: {"v": i} for i in range(5000)}
state = {"node_outputs": outputs}
async def main():
    store = InMemoryCheckpointManager()
    ids, copies = [], []
    for change in (None, lambda: outputs.update(n7={"v": "next"}), lambda: (outputs.pop("n2500"), outputs.update(late=1))):
        if change is not None:
            change()
        ids.append(await store.save_checkpoint("w", state))
        copies.append({k: dict(v) if type(v) is dict else v for k, v in outputs.items()})
    outputs["n8"]["v"] = "later"
    for cid, was in zip(ids, copies):
        got = (await store.load_checkpoint(cid))["node_outputs"]
        assert got == was and list(got) == list(was), cid
asyncio.run(main())
print(len(taken) > 0)
"""


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers are from 3.12")
def test_large_dicts_are_saved_whole_when_the_interpreter_has_no_dict_watcher_left():
    """Another library took every dict watcher the interpreter has before the package's first save: large dicts
    are read from a copy of their entries, and a run's checkpoints (a first one, then its outputs changed in
    place, then one output removed and one added) are each its outputs as they were."""
    import subprocess
    pytest.importorskip("_testcapi")
    done = subprocess.run([sys.executable, "-c", NO_WATCHER_LEFT_CHILD], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "True"


STATE_COPIES_CHILD = r"""
import gc
from quarlo.runtime.workflow.checkpoint import checkpoint_state, instance_from_state
outputs = {"n%d" % i: {"v": i} for i in range(100000)}
state = {"workflow_id": "w", "workflow_name": "n", "workflow_version": "1", "status": "running", "input": {},
         "node_outputs": outputs, "channels": {}, "visits": {}, "waiting_nodes": [], "created_at": None,
         "updated_at": None}
full = []
for step in (lambda: instance_from_state(state), lambda: checkpoint_state(instance)):
    gc.collect()
    before = gc.get_stats()[2]["collections"]
    made = step()
    full.append(gc.get_stats()[2]["collections"] - before)
    instance = made
assert made["node_outputs"] == outputs and made["node_outputs"]["n1"] is not outputs["n1"]
print(full)
"""


def test_copying_many_node_outputs_gives_the_collector_nothing_to_track_but_the_copies():
    """A run's 100,000 outputs (plain dicts of plain values) copied into an instance and back: the copies are
    untracked as their originals are, and the call makes no tracked object per output (a pair each, say), so
    the collector's young generations never fill enough to start a full collection over the process."""
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", STATE_COPIES_CHILD], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "[0, 0]"


# ---- every container of a state as it was at one moment, in every store ----

class OwnStore(WorkflowCheckpointInterface):
    """A user's own store, as the runtime hands it a run's state: it keeps json.dumps's text of what it is given."""

    def __init__(self):
        self.rows = []

    async def save_checkpoint(self, workflow_id, state, *, tenant_id=None):
        self.rows.append(json.dumps(state))
        return f"cp_{len(self.rows) - 1:08x}"

    async def load_checkpoint(self, checkpoint_id, *, tenant_id=None):
        return json.loads(self.rows[int(checkpoint_id[3:], 16)])

    async def load_latest(self, workflow_id, *, tenant_id=None):
        return json.loads(self.rows[-1]) if self.rows else None

    async def delete_checkpoints(self, workflow_id, *, tenant_id=None):
        return 0


class Finaliser:
    """Makes a change as the collector finalises it (it is its own cycle)."""

    def __init__(self, change):
        self.change, self.me = change, self

    def __del__(self):
        self.change()


def container_kinds(n):
    """Each kind: (the container, a change that leaves it at another moment in one step, what its versions
    all look like). A tuple cannot change: the list at its first and last places does."""
    asc = list(range(n))
    desc = asc[::-1]
    keys = [f"k{i}" for i in range(n)]

    def uniform_list():
        items = [0] * n

        def change(g):
            items[:] = [g] * n
        return items, change, lambda got: len(got) == n and len(set(got)) == 1

    def reversed_list():
        items = list(asc)
        return items, lambda g: items.reverse(), lambda got: got == asc or got == desc

    def cleared_list():
        items = list(asc)
        return items, lambda g: items.clear(), lambda got: got == asc or got == []

    def uniform_dict():
        d = dict.fromkeys(keys, 0)

        def change(g):
            d.update(dict.fromkeys(keys, g))
        return d, change, lambda got: list(got) == keys and len(set(got.values())) == 1

    def tuple_of_lists():
        inner = [0] * 16

        def change(g):
            inner[:] = [g] * 16

        def whole(got):
            return (len(got) == n + 2 and list(got[1:-1]) == asc
                    and all(len(x) == 16 and len(set(x)) == 1 for x in (got[0], got[-1])))
        return (inner, *asc, inner), change, whole

    def uniform_set():
        s = set(range(n))

        def change(g):
            s.__init__(range(g * n, g * n + n))  # cleared and filled in one step
        return s, change, lambda got: type(got) is set and len(got) == n and got == set(range(min(got), min(got) + n))

    return {"list": uniform_list, "list-reversed": reversed_list, "list-cleared": cleared_list,
            "dict": uniform_dict, "tuple": tuple_of_lists, "set": uniform_set}


async def save_while_changed(kind, store_kind, n, by, changes):
    """Saves a state holding the container twice (nested in dicts, and in a list) while another thread changes
    it `changes` times, from the moment the save's walk reaches it (or a finaliser the collector runs on that
    thread does); gives what the store loads at both places, the check of the container's versions, and the
    store's checkpoint as loaded again after one more change."""
    import gc
    import threading
    container, change, whole = container_kinds(n)[kind]()
    if store_kind == "own":  # what the runtime hands a user's store: checkpoint_state of the run
        store = OwnStore()
        state = lambda: checkpoint_state(instance(output={"n": {"value": container}}, channels={"c": [container]}))
        places = lambda got: (got["node_outputs"]["n"]["value"], got["channels"]["c"][0])
    else:
        store = InMemoryCheckpointManager() if store_kind == "memory" else SQLiteCheckpointManager()
        fixed = {"status": "running", "node_outputs": {"n": {"value": container}}, "again": [container]}
        state = lambda: fixed
        places = lambda got: (got["node_outputs"]["n"]["value"], got["again"][0])
    held, done = sys.getrefcount(container), [False]

    def changer():
        while sys.getrefcount(container) <= held and not done[0]:
            pass
        for g in range(1, changes + 1):
            if by == "thread":
                change(g)
            else:
                Finaliser(lambda g=g: change(g))
                gc.collect(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=changer)
    thread.start()
    try:
        cid = await store.save_checkpoint("w", state())
    finally:
        done[0] = True
        thread.join()
        sys.setswitchinterval(interval)
    got = places(await store.load_checkpoint(cid))
    change(changes + 1)
    again = places(await store.load_checkpoint(cid))
    if store_kind == "sqlite":
        store.close()
    return got, whole, again


CHANGES = {1000: 200, 100_000: 40, 1_000_000: 4}


@pytest.mark.parametrize("n", list(CHANGES), ids=["1k", "100k", "1m"])
@pytest.mark.parametrize("by", ["thread", "finaliser"])
@pytest.mark.parametrize("kind", list(container_kinds(0)))
@pytest.mark.parametrize("store_kind", ["memory", "sqlite", "own"])
async def test_every_store_saves_each_container_as_it_was_at_one_moment(store_kind, kind, by, n):
    """Another thread replaces a container's items in one step, reverses or empties a list, refills a dict or a
    set, or changes the list a tuple holds at two places, over and over while a save walks the state (at 1,000,
    100,000 and 1,000,000 items; the container nested in dicts and shared): every store's checkpoint holds it at
    each place as it was at one moment, never a mix of two versions, and later changes do not reach it. A set has
    no JSON form: the SQLite store and a user's store that writes JSON leave it out."""
    if kind == "set" and store_kind != "memory":
        pytest.skip("a set has no JSON form")
    changes = 1 if kind == "list-cleared" else CHANGES[n] if by == "thread" else min(CHANGES[n], 20)
    got, whole, again = await save_while_changed(kind, store_kind, n, by, changes)
    for place in got:
        assert whole(place), (store_kind, kind, len(place), list(place)[:3], list(place)[-3:])
    assert [list(x) if not isinstance(x, (dict, set)) else x for x in again] == \
           [list(x) if not isinstance(x, (dict, set)) else x for x in got]
    if store_kind == "memory":
        assert got[0] is got[1]  # one container met twice is one object


# ---- every container of an in-memory checkpoint as it was at the save ----

class Hashed:
    """An object of a class, hashed by identity (a key or a set's member), which a checkpoint holds as it is."""

    def __deepcopy__(self, memo):
        return self


Point = collections.namedtuple("Point", "x y")


class SetOf(set):
    pass


class TupleOf(tuple):
    pass


KEY = Hashed()


def add_to(target):
    return lambda v: target(v).add("later")


@pytest.mark.parametrize("value, change", [
    ({1, "two", (3, 4)}, lambda v: v.add("later")),
    ({(1, 2): "a", (3, (4, 5)): [6]}, lambda v: (v.update({(7, 8): "b"}), v[(3, (4, 5))].append(9))),
    ({frozenset({1}): {"x": [1]}, KEY: {2}}, lambda v: (v[frozenset({1})]["x"].append(2), v[KEY].add(3))),
    ([1, {2}], add_to(lambda v: v[1])),
    ((1, {2}), add_to(lambda v: v[1])),
    ({"s": {frozenset({1}), (2, 3)}}, add_to(lambda v: v["s"])),
    ({(1, 2): {3}}, add_to(lambda v: v[(1, 2)])),
    (set(range(5000)) | {(-1, -2)}, lambda v: (v.discard(7), v.add("later"))),
    ({(i, str(i)): [i] for i in range(5000)}, lambda v: (v.pop((7, "7")), v[(8, "8")].append(0))),
    ([{i} for i in range(5000)], add_to(lambda v: v[4999])),
], ids=["set", "tuple-keys", "frozenset-and-object-keys", "set-in-list", "set-in-tuple", "set-in-dict",
        "set-under-tuple-key", "large-set", "large-dict-of-tuple-keys", "large-list-of-sets"])
async def test_memory_store_holds_every_container_as_it_was_at_the_save(value, change):
    """Whatever containers a state holds (sets, dicts keyed by tuples, frozensets or objects, and the containers
    in them, small or read in steps), a checkpoint is the state as it was at the save: a later change by the
    caller never reaches it, and a change to what a load gave never reaches the next load."""
    import copy
    store = InMemoryCheckpointManager()
    was = copy.deepcopy(value)
    cid = await store.save_checkpoint("w", {"v": value, "n": 1})
    await store.save_checkpoint("w", {"v": value, "n": 2})  # a next save, made against the first
    change(value)
    for got in [(await store.load_checkpoint(cid))["v"], (await store.load_latest("w"))["v"]]:
        assert got == was and type(got) is type(was) and got is not value
        if isinstance(was, dict):
            assert list(got) == list(was) and all(a is b for a, b in zip(got, was) if type(a) is Hashed)
        change(got)
    assert (await store.load_checkpoint(cid))["v"] == was


@pytest.mark.parametrize("value", [
    Dict(a=[1]), List([{1}]), TupleOf(([1],)), Point([1], {2}), SetOf({1}), frozenset({(1, 2)}),
    collections.defaultdict(list, a=[1]), collections.OrderedDict(a=[1]),
], ids=["dict", "list", "tuple", "namedtuple", "set", "frozenset", "defaultdict", "OrderedDict"])
async def test_memory_store_keeps_subclasses_and_frozensets_by_reference(value):
    """The containers the store keeps by reference, as its docstring says: subclasses of dict, list, tuple and
    set (their attributes and behaviour are their own), and frozensets, which cannot change."""
    store = InMemoryCheckpointManager()
    got = (await store.load_checkpoint(await store.save_checkpoint("w", {"v": value})))["v"]
    assert got is value
    assert "subclasses of dict, list, tuple and set" in " ".join(InMemoryCheckpointManager.__doc__.split())


async def test_a_runs_sqlite_checkpoints_each_hold_its_nodes_outputs_as_they_were_at_one_moment(tmp_path):
    """Through a real run: each node outputs the same list of 20,000 items, which another thread replaces in one
    step over and over while the runtime saves the run's checkpoints to a SQLite file; every output of every
    checkpoint is the list at one moment."""
    import threading
    from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, NodeOutput, WorkflowDefinition
    from quarlo.runtime.workflow.contracts import WorkflowRequest
    from quarlo.runtime.workflow.engine import WorkflowEngine
    from quarlo.runtime.workflow.runtime import WorkflowRuntime
    n, items, stop = 20_000, [0] * 20_000, threading.Event()

    class Emit:
        node_type = "emit"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            return NodeOutput(node.name, True, {"items": items})

    def change():
        g = 0
        while not stop.is_set():
            g += 1
            items[:] = [g] * n

    names = "abcd"
    flow = WorkflowDefinition("wf", "1", "", [NodeDefinition(x, "emit") for x in names],
                              [EdgeDefinition(a, b) for a, b in zip(names, names[1:])])
    store = SQLiteCheckpointManager(str(tmp_path / "cp.db"))
    rt = WorkflowRuntime(engine=WorkflowEngine({"emit": Emit()}), checkpoint_manager=store)
    await rt.register_workflow(flow)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=change)
    thread.start()
    try:
        result = await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": "w"}))
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert result.status.value == "completed"
    ids = await store.list_checkpoints("w")
    assert len(ids) >= len(names)
    for cid in ids:
        outputs = (await store.load_checkpoint(cid))["node_outputs"]
        for name, out in outputs.items():
            assert len(out["items"]) == n and len(set(out["items"])) == 1, (cid, name, out["items"][:2])
    store.close()
