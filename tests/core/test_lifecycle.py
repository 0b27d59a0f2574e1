import asyncio
import inspect

import pytest

from quarlo.core.lifecycle import LifecycleManager, LifecycleState as S


def test_states_in_order_with_their_values():
    assert [(s.name, s.value) for s in S] == [
        ("CREATED", "created"), ("INITIALIZING", "initializing"), ("READY", "ready"), ("RUNNING", "running"),
        ("SHUTTING_DOWN", "shutting_down"), ("STOPPED", "stopped"), ("ERROR", "error")]
    assert S.READY != "ready"


def recorder(manager, log):
    def hook(old, new):
        log.append((old, new, manager.state, manager.is_running))

    for state in S:
        manager.on(state, hook)


async def test_start_and_stop_walk_their_sequences_with_the_state_set_first():
    m = LifecycleManager()
    assert (m.state, m.is_running) == (S.CREATED, False)
    log = []
    recorder(m, log)
    await m.start()
    assert (m.state, m.is_running) == (S.RUNNING, True)
    await m.stop()
    assert (m.state, m.is_running) == (S.STOPPED, False)
    assert log == [
        (S.CREATED, S.INITIALIZING, S.INITIALIZING, False),
        (S.INITIALIZING, S.READY, S.READY, False),
        (S.READY, S.RUNNING, S.RUNNING, True),
        (S.RUNNING, S.SHUTTING_DOWN, S.SHUTTING_DOWN, False),
        (S.SHUTTING_DOWN, S.STOPPED, S.STOPPED, False),
    ]


@pytest.mark.parametrize(
    "calls, first_pairs",
    [
        (["stop"], [(S.CREATED, S.SHUTTING_DOWN), (S.SHUTTING_DOWN, S.STOPPED)]),
        (["stop", "stop"], [(S.STOPPED, S.SHUTTING_DOWN), (S.SHUTTING_DOWN, S.STOPPED)]),
        (["start", "start"], [(S.RUNNING, S.INITIALIZING), (S.INITIALIZING, S.READY), (S.READY, S.RUNNING)]),
        (["start", "stop", "start"], [(S.STOPPED, S.INITIALIZING), (S.INITIALIZING, S.READY), (S.READY, S.RUNNING)]),
    ],
)
async def test_any_sequence_is_allowed(calls, first_pairs):
    m = LifecycleManager()
    log = []
    recorder(m, log)
    for call in calls:
        del log[:]
        await getattr(m, call)()
    assert [(old, new) for old, new, _, _ in log] == first_pairs


async def test_plain_then_async_hook_run_to_completion_in_order():
    m = LifecycleManager()
    events = []

    def plain(old, new):
        events.append("plain")

    async def slow(old, new):
        events.append("async begins")
        await asyncio.sleep(0.01)
        events.append("async ends")

    m.on(S.READY, plain)
    m.on(S.READY, slow)
    m.on(S.RUNNING, lambda old, new: events.append("running"))
    await m.start()
    assert events == ["plain", "async begins", "async ends", "running"]


async def test_failing_hooks_are_passed_over():
    m = LifecycleManager()
    called = []

    def fails(old, new):
        raise RuntimeError("hook broke")

    async def fails_later(old, new):
        await asyncio.sleep(0)
        raise ValueError("async hook broke")

    m.on(S.READY, fails)
    m.on(S.READY, fails_later)
    m.on(S.READY, lambda old, new: called.append(new))
    await m.start()
    assert called == [S.READY]
    assert m.state is S.RUNNING


async def test_cancellation_during_a_hook_ends_the_transition():
    m = LifecycleManager()
    entered = asyncio.Event()
    later = []

    async def blocks(old, new):
        entered.set()
        await asyncio.sleep(10)

    m.on(S.READY, blocks)
    m.on(S.READY, lambda old, new: later.append("hook"))
    m.on(S.RUNNING, lambda old, new: later.append("running"))
    task = asyncio.create_task(m.start())
    await entered.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert m.state is S.READY
    assert later == []


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
async def test_exit_requests_pass_through(exc):
    m = LifecycleManager()

    def hook(old, new):
        raise exc()

    m.on(S.INITIALIZING, hook)
    with pytest.raises(exc):
        await m.start()
    assert m.state is S.INITIALIZING


async def test_same_hook_twice_and_hook_added_during_its_state():
    m = LifecycleManager()
    calls = []

    def twice(old, new):
        calls.append("twice")

    def late(old, new):
        calls.append("late")

    def adds(old, new):
        calls.append("adds")
        m.on(S.READY, late)

    m.on(S.RUNNING, twice)
    m.on(S.RUNNING, twice)
    m.on(S.READY, adds)
    await m.start()
    assert calls == ["adds", "twice", "twice"]
    del calls[:]
    await m.start()
    assert calls == ["adds", "late", "twice", "twice"]


async def test_hooks_on_created_and_error_never_run():
    m = LifecycleManager()
    calls = []
    m.on(S.CREATED, lambda o, n: calls.append(n))
    m.on(S.ERROR, lambda o, n: calls.append(n))
    m.on(S.READY, lambda o, n: 1 / 0)
    await m.start()
    await m.stop()
    await m.start()
    assert calls == []


@pytest.mark.parametrize("state", ["ready", None, 3])
def test_on_with_a_value_that_is_not_a_state_is_a_key_error(state):
    m = LifecycleManager()
    with pytest.raises(KeyError):
        m.on(state, lambda o, n: None)
    assert all(hooks == [] for hooks in m._hooks.values())


def test_start_and_stop_are_coroutine_functions():
    assert inspect.iscoroutinefunction(LifecycleManager.start)
    assert inspect.iscoroutinefunction(LifecycleManager.stop)
    assert list(LifecycleManager()._hooks) == list(S)


def test_collected_when_a_hook_refers_back_to_its_manager():
    import gc
    import weakref

    class Engine:
        def __init__(self):
            self.lifecycle = LifecycleManager()
            self.lifecycle.on(S.RUNNING, self.on_running)

        def on_running(self, old, new):
            pass

    engine = Engine()
    ref = weakref.ref(engine)
    del engine
    gc.collect()
    assert ref() is None
