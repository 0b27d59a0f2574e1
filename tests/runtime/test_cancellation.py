import asyncio

import pytest

from quarlo.runtime.cancellation import CancellationToken


def test_new_token_and_callback_order():
    token = CancellationToken()
    assert token.is_cancelled is False and token._callbacks == []
    calls = []
    for name in "ABC":
        token.register_callback(lambda n=name: calls.append(n))
    token.cancel()
    token.cancel()
    assert calls == ["A", "B", "C"] and token.is_cancelled
    assert repr(token) == "CancellationToken(_cancelled=True)"


def test_register_on_cancelled_token_runs_at_once_and_nested_registration():
    token = CancellationToken()
    calls = []
    token.register_callback(lambda: token.register_callback(lambda: calls.append("inner")) or calls.append("outer"))
    token.cancel()
    assert calls == ["inner", "outer"]
    token.register_callback(lambda: calls.append("late"))
    assert calls[-1] == "late" and len(token._callbacks) == 1


def test_raising_callback_does_not_stop_later_callbacks():
    token = CancellationToken()
    calls = []
    token.register_callback(lambda: calls.append(1))
    token.register_callback(lambda: 1 / 0)
    token.register_callback(lambda: (_ for _ in ()).throw(ValueError("second")))
    token.register_callback(lambda: calls.append(4))
    with pytest.raises(ZeroDivisionError):
        token.cancel()
    assert calls == [1, 4] and token.is_cancelled
    token.cancel()
    assert calls == [1, 4]


def test_interrupt_in_callback_passes_through_at_once():
    token = CancellationToken()
    calls = []

    def interrupt():
        raise KeyboardInterrupt

    token.register_callback(interrupt)
    token.register_callback(lambda: calls.append("after"))
    with pytest.raises(KeyboardInterrupt):
        token.cancel()
    assert calls == []


async def test_coroutine_callback_is_scheduled_not_awaited():
    token = CancellationToken()
    ran = []

    async def later():
        ran.append(token.is_cancelled)

    token.register_callback(later)
    token.register_callback(lambda: 42)
    token.cancel()
    assert ran == []
    await asyncio.sleep(0)
    await asyncio.sleep(0)
    assert ran == [True]


def test_coroutine_callback_without_loop_is_closed(caplog):
    token = CancellationToken()

    async def never():
        raise AssertionError("must not run")

    token.register_callback(never)
    token.cancel()
    assert "no event loop runs" in caplog.text


def test_equality_and_bad_callback():
    assert CancellationToken() == CancellationToken()
    t = CancellationToken()
    t.cancel()
    assert t != CancellationToken()
    with pytest.raises(TypeError, match="needs a callable"):
        CancellationToken().register_callback(5)
    with pytest.raises(TypeError):
        CancellationToken(True)
