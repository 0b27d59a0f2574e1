"""Observability context: a task-local slot set by a scoped guard."""
import asyncio

import pytest

from quarlo.observability.context import ObservabilityContext, get_current_context, observability_context


def test_slot_is_empty_outside_guards():
    assert get_current_context() is None


def test_guard_sets_and_restores():
    with observability_context() as outer:
        assert get_current_context() is outer
        assert len(outer.trace_id) == 36 and len(outer.span_id) == 36
        assert (outer.request_id, outer.conversation_id, outer.session_id) == (None, None, None)
        with observability_context("t-1", "r-1", session_id="s") as inner:
            assert get_current_context() is inner
            assert (inner.trace_id, inner.request_id, inner.session_id) == ("t-1", "r-1", "s")
        assert get_current_context() is outer
        with observability_context() as fresh:
            assert fresh.trace_id != outer.trace_id
    assert get_current_context() is None


@pytest.mark.parametrize("given, generated", [("", True), (None, True), ("abc", False)])
def test_trace_id_given_or_generated(given, generated):
    with observability_context(given) as ctx:
        assert (ctx.trace_id != given) is generated


def test_same_trace_id_different_span_ids():
    with observability_context("t") as a, observability_context("t") as b:
        assert a.trace_id == b.trace_id and a.span_id != b.span_id


def test_error_restores_and_passes_unchanged():
    error = KeyError("k")
    with observability_context("outer") as outer:
        with pytest.raises(KeyError) as info:
            with observability_context("inner"):
                raise error
        assert info.value is error and get_current_context() is outer


def test_record_changes_are_visible_in_the_block():
    with observability_context() as ctx:
        ctx.request_id = "late"
        assert get_current_context().request_id == "late"


async def test_concurrent_tasks_see_their_own_context():
    seen = []

    async def handle(trace):
        with observability_context(trace) as ctx:
            await asyncio.sleep(0.01)
            seen.append((trace, get_current_context() is ctx, get_current_context().trace_id))

    await asyncio.gather(*(handle(f"t{i}") for i in range(5)))
    assert sorted(seen) == [(f"t{i}", True, f"t{i}") for i in range(5)]
    assert get_current_context() is None


async def test_cancellation_restores_the_slot():
    async def guarded():
        with observability_context("c"):
            await asyncio.sleep(10)

    task = asyncio.create_task(guarded())
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert get_current_context() is None


def test_record_equality_and_no_hash():
    a = ObservabilityContext("t", "s", None, None, None)
    assert a == ObservabilityContext(trace_id="t", span_id="s", request_id=None, conversation_id=None, session_id=None)
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        ObservabilityContext("t", "s")
