"""A store or run record held only by a class attribute, let go by setting that attribute, while the
finalisers of what it held read the attribute: on 3.11 and 3.12 the interpreter still gives them
the old value (its attribute cache and specialised loads change only once the set is done), so
they reach the instance whose dealloc is under way. The host must not abort, the finalisers meet a
whole instance, and every value is let go. Each case runs in a child, whose crash fails it."""

import subprocess
import sys

import pytest

CHILD = r"""
import asyncio, gc, sys
KIND = sys.argv[1]
N = 40000
freed, reached, kept = [], [], []

def now(awaitable):
    # Run to its end at once, or given up where it waits (for the store's let-go under way).
    try:
        awaitable.send(None)
    except StopIteration as done:
        return done.value
    awaitable.close()

class Noted:
    holder = None

    def __init__(self, i):
        self.i = i

    def __del__(self):
        freed.append(self.i)
        held = Noted.holder
        if held is not None and self.i % 997 == 0:
            reached.append(1)
            use(held, self.i)
            if KIND.endswith(".kept") and not kept:
                kept.append(held)

class NotedBytes(bytes):
    def __del__(self):
        Noted.__del__(self)

def use(held, i):
    kind = KIND.split(".")[0]
    if kind == "vector":
        now(held.store("late%d" % i, [1.0, 0.0, 0.5], {"late": i}))
        now(held.search([1.0, 0.0, 0.5], 3))
    elif kind == "content":
        now(held.store("late%d" % i, "late text"))
        now(held.search_text("text", 3))
    elif kind in ("metadata", "binary"):
        now(held.store("late%d" % i, b"late"))
        assert now(held.get("late%d" % i)) == b"late"  # these stores never wait
        now(held.all())
    elif kind == "checkpoint":
        cid = now(held.save_checkpoint("other", {"i": i}))
        assert cid is None or now(held.load_checkpoint(cid)) == {"i": i}
    else:  # a run's record
        held.output
        held.error = "late %d" % i

def noted(i):
    if KIND.startswith("binary"):
        value = NotedBytes(b"v")
        value.i = i
        return value
    return Noted(i)

async def main():
    from quarlo.runtime.knowledge import (InMemoryBinaryStore, InMemoryContentStore, InMemoryMetadataStore,
                                          InMemoryVectorStore)
    from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
    from quarlo.runtime.workflow.contracts import WorkflowInstance, WorkflowResult
    kind = KIND.split(".")[0]
    subclassed = ".subclass" in KIND
    if kind in ("metadata", "binary", "content", "vector"):
        cls = {"metadata": InMemoryMetadataStore, "binary": InMemoryBinaryStore, "content": InMemoryContentStore,
               "vector": InMemoryVectorStore}[kind]
        held = (type("Mine", (cls,), {}) if subclassed else cls)()
        for i in range(N):
            if kind == "vector":
                await held.store("d%d" % i, [1.0, float(i % 7), 0.5], {"i": noted(i)})
            else:
                await held.store("d%d" % i, noted(i))
    elif kind == "checkpoint":
        held = InMemoryCheckpointManager()
        await held.save_checkpoint("big", {"node_outputs": {"n%d" % i: noted(i) for i in range(N)}})
    else:
        outputs = {"n%d" % i: {"o": noted(i)} for i in range(N)}
        if kind == "result":
            held = WorkflowResult("w", "1", outputs, "completed", 1, 1, 0, 0, 1.0, None, 0.0)
        else:
            cls = type("Run", (WorkflowInstance,), {}) if subclassed else WorkflowInstance
            held = cls("w", "n", "1", "running", {}, output=outputs)
        del outputs
    Noted.holder = held
    for _ in range(50):  # the attribute read often enough to be cached and specialised
        assert Noted.holder is held
    del held
    Noted.holder = None
    gc.collect()
    assert len(freed) == N, (len(freed), N)
    assert sorted(freed) == list(range(N))
    if kept:
        # Kept by a finaliser while it went: an instance emptied, refused as one never initialised.
        try:
            use(kept[0], 0)
        except TypeError:
            pass
        kept.clear()
        gc.collect()
    print("ok", len(reached))

asyncio.run(main())
"""


@pytest.mark.parametrize("kind", ["metadata", "metadata.subclass", "metadata.kept", "binary", "content", "vector",
                                  "checkpoint", "instance", "instance.subclass", "instance.kept", "result"])
def test_a_holder_let_go_by_its_class_attribute_is_whole_to_finalisers_reaching_it(kind):
    done = subprocess.run([sys.executable, "-c", CHILD, kind], capture_output=True, text=True,
                          timeout=300, env={"PYTHONPATH": ":".join(sys.path), "PYTHONFAULTHANDLER": "1"})
    assert done.returncode == 0 and done.stdout.startswith("ok"), (done.returncode, done.stderr[-3000:])
    assert "Exception ignored" not in done.stderr, done.stderr[-3000:]
