"""The in-memory checkpoint store gives a state back with its containers shared as they were when it
was saved: one container at two places comes back as one, two equal ones as two, whatever the
previous checkpoint of the run shared. A conditional save runs no code of the state between its
check and its write."""
import subprocess
import sys
import textwrap

import pytest

from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager


def shared(value):
    return {"a": value, "b": value}


def apart(value):
    return {"a": value, "b": type(value)(value)}


@pytest.mark.parametrize("first, then", [(shared, apart), (apart, shared), (shared, shared), (apart, apart)])
@pytest.mark.parametrize("make", [lambda: {"k": 1, "t": "x"}, lambda: [1, "x", None]], ids=["dict", "list"])
async def test_a_loaded_state_shares_what_the_saved_one_shared(first, then, make):
    store = InMemoryCheckpointManager()
    await store.save_checkpoint("w", first(make()))
    state = then(make())
    cid = await store.save_checkpoint("w", state)
    got = await store.load_checkpoint(cid)
    assert got == state
    assert (got["a"] is got["b"]) == (state["a"] is state["b"])



@pytest.mark.parametrize("inner", [lambda: [1], lambda: {"x": 1}, lambda: {"m": [1, {"n": 2}]}],
                         ids=["list", "dict", "deeper"])
async def test_containers_below_a_shared_one_come_back_apart_when_saved_apart(inner):
    # The previous checkpoint held one container at two places, and with it what is below it; the
    # next state holds equal containers apart all the way down.
    store = InMemoryCheckpointManager()
    p = {"k": inner()}
    await store.save_checkpoint("w", {"a": p, "b": p})
    state = {"a": {"k": inner()}, "b": {"k": inner()}}
    cid = await store.save_checkpoint("w", state)
    got = await store.load_checkpoint(cid)
    assert got == state
    assert got["a"] is not got["b"]
    assert got["a"]["k"] is not got["b"]["k"]
    got["a"]["k"].clear()
    assert got["b"]["k"] == inner()

CONDITIONAL_SAVE_CHILD = textwrap.dedent("""
    import collections.abc
    from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager

    def run_now(awaitable):
        try:
            awaitable.send(None)
        except StopIteration as done:
            return done.value
        raise AssertionError("suspended")

    store = InMemoryCheckpointManager()
    theirs = []

    class State(collections.abc.Mapping):
        # A state of the caller's own kind, whose reads save into the same store.
        def __init__(self):
            self.data = {"status": "running"}
        def __getitem__(self, key):
            return self.data[key]
        def __iter__(self):
            return iter(self.data)
        def __len__(self):
            return len(self.data)
        def get(self, key, default=None):
            if not theirs:
                theirs.append(run_now(store.save_checkpoint("w", {"theirs": 1})))
                for i in range(200):  # the store's room for workflows grows
                    run_now(store.save_checkpoint("other%d" % i, {}))
            return self.data.get(key, default)

    ours = run_now(store.save_checkpoint_if_latest("w", State(), None))
    listed = run_now(store.list_checkpoints("w"))
    others = sum(len(run_now(store.list_checkpoints("other%d" % i))) for i in range(200))
    print(ours is None, listed == theirs, others)
""")


def test_a_conditional_save_asks_the_state_before_its_check():
    out = subprocess.run([sys.executable, "-c", CONDITIONAL_SAVE_CHILD], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    # The save the state's read made landed first: the conditional one gives way, nothing lost.
    assert out.stdout.split() == ["True", "True", "200"]
