import pytest

from quarlo.runtime.workflow import channels as ch
from quarlo.runtime.workflow.channels import apply_writes, get_reducer, register_reducer, validate_reducers


class Bag:
    """An application object: iterable, so "append" reads it as Python's list() does."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)


@pytest.fixture
def restore_reducers():
    saved = dict(ch._REDUCERS)
    yield
    ch._REDUCERS.clear()
    ch._REDUCERS.update(saved)


def _append_py(current, incoming):
    out = [] if current is None else list(current)
    if isinstance(incoming, list):
        out.extend(incoming)
    else:
        out.append(incoming)
    return out


def _add_py(current, incoming):
    return (current if current else 0) + incoming


def _merge_py(current, incoming):
    out = dict(current) if current else {}
    out.update(incoming)
    return out


PLAIN = {"append": _append_py, "add": _add_py, "merge": _merge_py}

CASES = [
    ("append", None, [1, 2]),
    ("append", None, 7),
    ("append", None, None),
    ("append", [1], [[2]]),
    ("append", [1], (2, 3)),
    ("append", "ab", "c"),
    ("append", {"k": 1, "j": 2}, "x"),
    ("append", Bag([1, 2]), 3),
    ("append", 5, 1),
    ("append", 1.5, 1),
    ("append", True, 1),
    ("add", None, 5),
    ("add", 2, 3.5),
    ("add", 0.0, 5),
    ("add", "ab", "cd"),
    ("add", "", "cd"),
    ("add", [1], [2]),
    ("add", True, True),
    ("add", 3, False),
    ("add", 1, None),
    ("add", None, None),
    ("add", {"a": 1}, {"b": 2}),
    ("add", "a", 1),
    ("add", 2 ** 70, 1),
    ("merge", {"a": 1, "b": 2}, {"b": 3}),
    ("merge", None, {"x": {"y": 1}}),
    ("merge", {"a": {"n": 1}}, {"a": {"m": 2}, "c": 3}),
    ("merge", [("a", 1)], [["b", 2]]),
    ("merge", {}, [("k", "v")]),
    ("merge", {"a": 1}, None),
    ("merge", {"a": 1}, 5),
    ("merge", None, [("a", 1, 2)]),
    ("merge", None, ["ab"]),
    ("merge", 5, {"a": 1}),
]


@pytest.mark.parametrize("name, current, incoming", CASES)
def test_builtin_reducers_follow_python(name, current, incoming):
    fn = get_reducer(name)
    expected_error = None
    try:
        expected = PLAIN[name](current, incoming)
    except Exception as exc:  # the plain expression's own failure
        expected_error = type(exc)
    if expected_error is not None:
        with pytest.raises(expected_error):
            fn(current, incoming)
        return
    got = fn(current, incoming)
    assert got == expected and type(got) is type(expected)
    if name == "merge":
        assert list(got) == list(expected)


def test_builtins_leave_their_inputs_alone_and_build_new_containers():
    held, incoming = [1, 2], [3]
    out = get_reducer("append")(held, incoming)
    assert out == [1, 2, 3] and held == [1, 2] and out is not held
    current = {"a": 1}
    merged = get_reducer("merge")(current, {"b": 2})
    assert current == {"a": 1} and merged is not current
    assert get_reducer("merge")(None, current) is not current
    obj = object()
    assert get_reducer("last")([1], obj) is obj


def test_apply_writes_uses_named_reducers_and_last_by_default():
    channels = {"log": ["a"], "n": 1, "keep": "k"}
    before_log = channels["log"]
    apply_writes(channels, {"log": "b", "n": 2, "new": None, "x": {"v": 1}},
                 {"log": "append", "n": "add", "unused": "nope"})
    assert channels == {"log": ["a", "b"], "n": 3, "keep": "k", "new": None, "x": {"v": 1}}
    assert before_log == ["a"] and channels["log"] is not before_log
    apply_writes(channels, {}, {"log": "nope"})
    assert channels["n"] == 3


def test_apply_writes_keeps_application_objects():
    obj = object()
    channels = {}
    apply_writes(channels, {"o": obj, "l": obj}, {"l": "append"})
    assert channels["o"] is obj and channels["l"] == [obj] and channels["l"][0] is obj


def test_a_failing_write_applies_none_of_the_call():
    channels = {"a": 1, "b": "x", "c": [0]}
    with pytest.raises(ValueError, match="unknown channel reducer: 'missing'"):
        apply_writes(channels, {"a": 5, "b": "y", "c": 1}, {"a": "last", "b": "missing", "c": "append"})
    assert channels == {"a": 1, "b": "x", "c": [0]}
    with pytest.raises(TypeError):
        apply_writes(channels, {"a": 2, "b": 3}, {"b": "add"})
    assert channels == {"a": 1, "b": "x", "c": [0]}


def test_get_reducer_names_the_unknown_name():
    with pytest.raises(ValueError) as info:
        get_reducer("it's")
    assert str(info.value) == "unknown channel reducer: " + repr("it's")
    assert type(info.value) is ValueError


def test_validate_reducers():
    assert validate_reducers({}) is None
    assert validate_reducers({"a": "last", "b": "append", "c": "add", "d": "merge"}) is None
    assert validate_reducers({"a": "last", "b": "nope1", "c": "nope2"}) == "nope1"
    assert validate_reducers({"a": ["unhashable"]}) == ["unhashable"]


def test_registered_reducer_serves_every_later_write(restore_reducers):
    register_reducer("max", lambda cur, inc: inc if cur is None else max(cur, inc))
    channels = {}
    for v in (3, 9, 4):
        apply_writes(channels, {"m": v}, {"m": "max"})
    assert channels == {"m": 9} and validate_reducers({"m": "max"}) is None
    register_reducer("last", lambda cur, inc: ("replaced", inc))
    apply_writes(channels, {"z": 1}, {})
    assert channels["z"] == ("replaced", 1)


def test_reducer_errors_from_application_reducers_pass_through(restore_reducers):
    def boom(cur, inc):
        raise KeyError("inside")

    register_reducer("boom", boom)
    channels = {"a": 1}
    with pytest.raises(KeyError, match="inside"):
        apply_writes(channels, {"a": 2}, {"a": "boom"})
    assert channels == {"a": 1}


def test_registry_is_the_module_table_in_builtin_order():
    assert list(ch._REDUCERS)[:4] == ["last", "append", "add", "merge"]
    assert ch._REDUCERS["append"] is ch._append


def test_many_writes_in_one_call():
    writes = {f"c{i}": i for i in range(40)}
    reducers = {f"c{i}": ("add" if i % 2 else "append") for i in range(40)}
    channels = {"c1": 10, "c2": [0]}
    apply_writes(channels, writes, reducers)
    expected = {"c1": 11, "c2": [0, 2]}
    for i in range(40):
        expected.setdefault(f"c{i}", i if i % 2 else [i])
    assert channels == expected
    bad = dict(writes)
    bad["c35"] = "not a number"
    before = dict(channels)
    with pytest.raises(TypeError):
        apply_writes(channels, bad, reducers)
    assert channels == before


def test_growing_channels_get_every_write_and_none_of_a_failed_call():
    channels, log, state = {}, [], {}
    for i in range(300):
        incoming = [i, -i] if i % 3 == 0 else i
        apply_writes(channels, {"log": incoming, "state": {f"k{i % 7}": i}}, {"log": "append", "state": "merge"})
        log = _append_py(log, incoming)
        state = {**state, f"k{i % 7}": i}
    assert channels == {"log": log, "state": state}
    with pytest.raises(ValueError):
        apply_writes(channels, {"log": "late", "state": {"k0": "late"}, "x": 1},
                     {"log": "append", "state": "merge", "x": "missing"})
    assert channels == {"log": log, "state": state}


# (reducer, channel value, written value, channel value after the write)
JOINS = [("append", ["a"], "b", ["a", "b"]), ("merge", {"a": 1}, {"b": 2}, {"a": 1, "b": 2})]


@pytest.mark.parametrize("holder", ["caller", "later reducer", "second channel", "incoming", "inside incoming"])
@pytest.mark.parametrize("reducer, start, written, joined", JOINS)
def test_a_join_never_changes_a_container_another_reference_sees(reducer, start, written, joined, holder,
                                                                  restore_reducers):
    channels = {"c": type(start)(start)}
    writes, reducers = {"c": written}, {"c": reducer}
    grabbed = []
    register_reducer("grab", lambda cur, inc: grabbed.append(channels["c"]) or inc)
    held = channels["c"] if holder == "caller" else None
    if holder == "later reducer":
        writes["g"], reducers["g"] = 1, "grab"
    elif holder == "second channel":
        channels["other"] = channels["c"]
    elif holder == "incoming":
        writes["c"] = channels["c"]
    elif holder == "inside incoming":
        writes["c"] = [channels["c"]] if reducer == "append" else {"inner": channels["c"]}
    apply_writes(channels, writes, reducers)
    old = {"caller": lambda: held, "later reducer": lambda: grabbed[0], "second channel": lambda: channels["other"],
           "incoming": lambda: writes["c"],
           "inside incoming": lambda: writes["c"][0] if reducer == "append" else writes["c"]["inner"]}[holder]()
    # The other reference still sees the old value, unchanged; the channel holds the joined one.
    assert old == start and old is not channels["c"]
    if holder in ("caller", "later reducer", "second channel"):
        assert channels["c"] == joined


@pytest.mark.parametrize("side", ["incoming", "current"])
def test_a_merge_whose_keys_run_code_never_shows_a_half_merged_channel(side):
    channels, seen, merging = {}, [], False

    class Key(str):
        """Compares by running code that looks at the channel while the merge goes on."""

        def __hash__(self):
            return hash("a")

        def __eq__(self, other):
            if merging:
                seen.append(list(channels["s"].items()))
            return str.__eq__(self, other)

    if side == "incoming":
        channels["s"], written = {"a": 1}, {"z": 3, Key("x"): 2}
    else:
        channels["s"], written = {Key("x"): 2, "q": 0}, {"z": 3, "a": 1}
    before = list(channels["s"].items())
    merging = True
    apply_writes(channels, {"s": written}, {"s": "merge"})
    merging = False
    assert seen and all(snapshot == before for snapshot in seen)
    assert channels["s"] == {**dict(before), **written}


@pytest.mark.parametrize("replaced", [1, 12])
def test_values_a_merge_replaces_are_released_only_after_the_merge(replaced):
    channels, seen = {}, []

    class Watcher:
        def __del__(self):
            seen.append(dict(channels["s"]))

    channels["s"] = {**{f"w{i}": Watcher() for i in range(replaced)}, "b": 1}
    written = {**{f"w{i}": i for i in range(replaced)}, "c": 3}
    apply_writes(channels, {"s": written}, {"s": "merge"})
    assert seen == [{**written, "b": 1}] * replaced


def test_a_reducer_that_changes_the_maps_it_is_handed_around(restore_reducers):
    writes = {"a": [1], "b": [2], "c": [3]}
    channels = {}

    def meddle(current, incoming):
        writes.clear()
        channels.clear()
        return incoming

    register_reducer("meddle", meddle)
    apply_writes(channels, writes, {"a": "meddle", "b": "meddle", "c": "append"})
    assert channels == {"a": [1], "b": [2], "c": [3]}


class Mapping:
    """A mapping that is no dict: the writes and reducer maps are read through its items()."""

    def __init__(self, data):
        self.data = data

    def items(self):
        return self.data.items()

    def values(self):
        return self.data.values()

    def __getitem__(self, key):
        return self.data[key]


def test_maps_that_are_not_dicts():
    channels = {"n": 1}
    apply_writes(channels, Mapping({"n": 2, "m": "x"}), Mapping({"n": "add"}))
    assert channels == {"n": 3, "m": "x"}
    assert validate_reducers(Mapping({"a": "last", "b": "nope"})) == "nope"


class _BoolFails:
    def __bool__(self):
        raise LookupError("no truth")


@pytest.mark.parametrize("name", ["add", "merge"])
def test_a_current_value_whose_bool_raises_raises_from_the_reducer(name):
    with pytest.raises(LookupError, match="^no truth$"):
        get_reducer(name)(_BoolFails(), {"k": 1} if name == "merge" else 1)
