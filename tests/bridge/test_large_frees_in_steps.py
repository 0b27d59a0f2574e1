"""Large values let go by the package in steps (a checkpoint's state, a store's buckets, a run's
outputs): every value they held is let go, and code that a finaliser runs meanwhile, on the same
store, or in another thread busy with it, meets a whole store. Each case runs in a child
interpreter, whose crash fails the case."""

import subprocess
import sys

import pytest

CHILD = r"""
import asyncio, gc, sys, threading
KIND = sys.argv[1]
N = 40000
freed = []

def now(awaitable):
    # The in-memory stores finish without suspending: their coroutines run to the end at once.
    try:
        awaitable.send(None)
    except StopIteration as done:
        return done.value
    raise AssertionError("suspended")

class Noted:
    # A value whose finaliser counts itself and, once a store is given, uses that store.
    store = None

    def __init__(self, i):
        self.i = i

    def __del__(self):
        freed.append(self.i)
        if Noted.store is not None and self.i % 997 == 0:
            use(Noted.store, self.i)

def use(store, i):
    name = type(store).__name__
    if name == "InMemoryCheckpointManager":
        cid = now(store.save_checkpoint("other", {"i": i, "o": [1, 2]}))
        assert now(store.load_checkpoint(cid)) == {"i": i, "o": [1, 2]}
        now(store.list_checkpoints("big"))
        now(store.load_latest("other"))
    elif name == "InMemoryContentStore":
        now(store.store("late%d" % i, "late text"))
        now(store.get("d1"))
        now(store.search_text("text", 3))
    elif name == "InMemoryVectorStore":
        now(store.store("late%d" % i, [1.0, 0.0, 0.5], {"late": i}))
        now(store.search([1.0, 0.0, 0.5], 3))
    elif name == "InMemoryMetadataStore":
        now(store.store("late%d" % i, "late text"))
        assert now(store.get("late%d" % i)) == "late text"
        now(store.all())
    else:  # a run's record whose output a store replaced: the new value is there throughout
        assert store.output == {"fresh": True}, store.output
        store.output = store.output
        store.error = "late %d" % i

def state():
    return {"node_outputs": {"n%d" % i: {"v": i, "o": Noted(i)} for i in range(N)}, "order": [Noted(-1)]}

async def main():
    from quarlo.runtime.knowledge import InMemoryContentStore, InMemoryMetadataStore, InMemoryVectorStore
    from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
    from quarlo.runtime.workflow.contracts import WorkflowInstance, WorkflowResult
    expected = N
    if KIND.startswith("checkpoint"):
        store = InMemoryCheckpointManager()
        await store.save_checkpoint("big", state())
        expected += 1
        if KIND == "checkpoint.delete":
            Noted.store = store
            assert await store.delete_checkpoints("big") == 1
            assert await store.list_checkpoints("big") == []
            assert len(await store.list_checkpoints("other")) == len([i for i in range(N) if i % 997 == 0])
        elif KIND == "checkpoint.delete_beside_thread":
            stop, errors = threading.Event(), []
            def busy():
                try:
                    while not stop.is_set():
                        use(store, 0)
                except BaseException as e:
                    errors.append(e)
            t = threading.Thread(target=busy)
            t.start()
            try:
                assert await store.delete_checkpoints("big") == 1
            finally:
                stop.set()
                t.join()
            assert not errors, errors
        elif KIND == "checkpoint.collected":
            # The store is found in a cycle through its own state: the collector empties it, and the
            # finalisers run meanwhile use it.
            Noted.store = store
            await store.save_checkpoint("big", {"cycle": Noted(-2), "self": [store]})
            expected += 1
            del store
            Noted.store = None
            gc.collect()
        else:
            del store
    elif KIND.startswith(("content", "vector", "metadata")):
        store = {"content": InMemoryContentStore, "vector": InMemoryVectorStore,
                 "metadata": InMemoryMetadataStore}[KIND.split(".")[0]]()
        for i in range(N):
            if KIND.startswith(("content", "metadata")):
                await store.store("d%d" % i, Noted(i))
            else:
                await store.store("d%d" % i, [1.0, float(i % 7), 0.5], {"i": Noted(i)})
        if KIND.endswith((".collected", ".ignored")):
            # A value that holds its store: the collector empties the store, and the finalisers
            # run meanwhile use it.
            Noted.store = store
            holder = Noted(-3)
            holder.keep = store
            expected += 1
            if KIND == "metadata.ignored":  # no cycle: the store goes when the class attribute lets it go
                await store.store("holder", "text", holder)
            else:
                await store.store("holder", holder) if KIND.startswith(("content", "metadata")) else await store.store(
                    "holder", [0.0, 1.0, 0.0], {"h": holder})
            del holder, store
            gc.collect()
            Noted.store = None
        else:
            del store
    elif KIND in ("instance", "instance.subclass", "result"):
        outputs = {"n%d" % i: {"v": i, "o": Noted(i)} for i in range(N)}
        if KIND == "result":
            record = WorkflowResult("w", "1", outputs, "completed", 1, 1, 0, 0, 1.0, None, 0.0)
        else:
            cls = WorkflowInstance if KIND == "instance" else type("Run", (WorkflowInstance,), {})
            record = cls("w", "n", "1", "running", {}, output=outputs, visits={"n%d" % i: i for i in range(N)})
        del outputs
        del record
    elif KIND in ("instance.set", "instance.subclass.set", "result.set"):
        # The caller replaces the large output: the old one is let go while the record holds the
        # new, and finalisers run meanwhile read and set the record's fields.
        outputs = {"n%d" % i: {"v": i, "o": Noted(i)} for i in range(N)}
        if KIND == "result.set":
            record = WorkflowResult("w", "1", outputs, "completed", 1, 1, 0, 0, 1.0, None, 0.0)
        else:
            cls = WorkflowInstance if KIND == "instance.set" else type("Run", (WorkflowInstance,), {})
            record = cls("w", "n", "1", "running", {}, output=outputs)
        del outputs
        Noted.store = record
        record.output = {"fresh": True}
        Noted.store = None
        assert record.output == {"fresh": True} and record.error.startswith("late "), (record.output, record.error)
    else:
        raise SystemExit("unknown kind " + KIND)
    gc.collect()
    assert len(freed) == expected, (len(freed), expected)
    assert sorted(set(i for i in freed if i >= 0)) == list(range(N))
    print("ok")

asyncio.run(main())
"""


@pytest.mark.parametrize("kind", ["checkpoint.delete", "checkpoint.delete_beside_thread", "checkpoint.drop",
                                  "checkpoint.collected", "content.drop", "content.collected", "vector.drop",
                                  "vector.collected", "metadata.drop", "metadata.collected", "instance", "instance.subclass", "result",
                                  "instance.set", "instance.subclass.set", "result.set", "metadata.ignored"])
def test_a_large_let_go_runs_every_finaliser_and_keeps_the_store_whole(kind):
    done = subprocess.run([sys.executable, "-c", CHILD, kind], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout.strip() == "ok", (done.returncode, done.stderr[-3000:])
    assert "Exception ignored" not in done.stderr, done.stderr[-3000:]


EXIT_CHILD = r"""
import asyncio, sys, threading
KIND = sys.argv[1]
from quarlo.runtime.knowledge import InMemoryContentStore
from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
from quarlo.runtime.workflow.contracts import WorkflowInstance
started = threading.Event()

async def make_and_drop():
    outputs = {"n%d" % i: {"v": i} for i in range(20000)}
    if KIND == "checkpoint":
        held = InMemoryCheckpointManager()
        await held.save_checkpoint("w", {"node_outputs": outputs})
    elif KIND == "content":
        held = InMemoryContentStore()
        for i in range(20000):
            await held.store("d%d" % i, "text %d" % i)
    else:
        held = WorkflowInstance("w", "n", "1", "running", {}, output=outputs)
    del outputs
    started.set()
    del held

def busy():
    while True:
        asyncio.run(make_and_drop())

for _ in range(4):
    threading.Thread(target=busy, daemon=True).start()
started.wait()
print("ending")
"""


# The interpreter ends while daemon threads let go of large values in steps (their offers of the GIL
# meet the end): the process ends cleanly.
@pytest.mark.parametrize("kind", ["checkpoint", "content", "instance"])
def test_the_interpreter_ends_cleanly_while_threads_let_go_of_large_values(kind):
    done = subprocess.run([sys.executable, "-c", EXIT_CHILD, kind], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout.strip() == "ending", (done.returncode, done.stderr[-3000:])
    assert "Fatal" not in done.stderr, done.stderr[-3000:]
