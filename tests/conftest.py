"""Suite-wide pytest settings and fixtures.

`loopback_server`: starts HTTP servers on loopback for one test (tests/support/loopback_server.py)
and closes them, at once, when the test ends.

`clock`: the package's monotonic and wall clocks under the test's control, in place of sleeping
against real time (see the fixture).

Logging isolation: a test that configures the package's logging (an Engine does, for the whole
process) hands the next test the unconfigured set-up and the root logger's handlers and level as
they were.

Eager garbage collection: `QUARLO_EAGER_GC=1` in the environment, or `--eager-gc` on the command
line, runs the cyclic collector after every allocation (gc.set_threshold(1, 1, 1)) for the whole
run, so that a type whose traverse or clear is unsafe at some point of its life fails at once.
"""

import asyncio
import gc
import logging
import os
import sys

import pytest
from loopback_server import LoopbackServer

_EAGER_GC_THRESHOLD = (1, 1, 1)

# Tests that start a Python child in a scratch folder hand it this process's PYTHONPATH: a relative
# entry (the README's `PYTHONPATH=build/python`) is made absolute, so that the child imports the
# same package wherever it runs.
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) if p else p
                                               for p in os.environ["PYTHONPATH"].split(os.pathsep))


@pytest.fixture(autouse=True)
def _isolated_logging():
    root = logging.getLogger()
    handlers, level = list(root.handlers), root.level
    yield
    base = sys.modules.get("quarlo.logging.base")
    if base is not None:
        base._reset_configuration()
    for handler in root.handlers:
        if handler not in handlers:
            handler.close()
    root.handlers[:] = handlers
    root.setLevel(level)


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption(
        "--eager-gc",
        action="store_true",
        default=False,
        help="run the cyclic garbage collector after every allocation (also QUARLO_EAGER_GC=1)",
    )


def _eager_gc_requested(config: pytest.Config) -> bool:
    if config.getoption("--eager-gc"):
        return True
    return os.environ.get("QUARLO_EAGER_GC", "").strip().lower() in ("1", "true", "yes", "on")


def pytest_configure(config: pytest.Config) -> None:
    if _eager_gc_requested(config):
        config._quarlo_saved_gc_threshold = gc.get_threshold()  # type: ignore[attr-defined]
        gc.set_threshold(*_EAGER_GC_THRESHOLD)


def pytest_unconfigure(config: pytest.Config) -> None:
    saved = getattr(config, "_quarlo_saved_gc_threshold", None)
    if saved is not None:
        gc.set_threshold(*saved)


def pytest_report_header(config: pytest.Config) -> str | None:
    if _eager_gc_requested(config):
        return "quarlo: eager garbage collection (gc.set_threshold(1, 1, 1))"
    return None


@pytest.fixture
def loopback_server():
    """A factory: loopback_server(Handler, host="127.0.0.1", port=0) -> a started LoopbackServer."""
    servers = []

    def start(handler, host="127.0.0.1", port=0, server_class=LoopbackServer):
        srv = server_class(handler, host=host, port=port)
        servers.append(srv)
        return srv

    yield start
    for srv in reversed(servers):
        srv.close()


class ManualClock:
    """The package's clocks, standing still until `advance` moves them.

    The package's own asyncio sleeps (back-off waits, rate-limit waits) wait on this clock: they end
    when `advance` moves it past their end, or at once with `auto_advance(True)`, which moves the
    clock by each sleep's length. `sleeping()` lists the seconds left to each waiting sleep.
    """

    def __init__(self, bridge):
        self._bridge = bridge
        bridge.install_test_clock(False)

    def auto_advance(self, on=True):
        self._bridge.install_test_clock(on)

    def monotonic(self):
        return self._bridge.monotonic()

    def wall(self):
        return self._bridge.wall_micros() / 1e6

    def advance(self, seconds):
        self._bridge.advance_test_clock(seconds)

    def sleeping(self):
        return self._bridge.pending_sleeps()

    async def settle(self, passes=5):
        """Lets the loop run a few passes, so that started tasks reach their next wait."""
        for _ in range(passes):
            await asyncio.sleep(0)


@pytest.fixture
def clock():
    """A ManualClock installed for one test; real time comes back (and any sleep still waiting ends)
    when the test ends."""
    import quarlo._bridge_testing as bridge

    test_clock = ManualClock(bridge)
    try:
        yield test_clock
    finally:
        bridge.remove_test_clock()
