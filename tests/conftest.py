"""Suite-wide pytest settings.

Eager garbage collection: `QUARLO_EAGER_GC=1` in the environment, or `--eager-gc` on the command
line, runs the cyclic collector after every allocation (gc.set_threshold(1, 1, 1)) for the whole
run, so that a type whose traverse or clear is unsafe at some point of its life fails at once.
"""

import gc
import os

import pytest

_EAGER_GC_THRESHOLD = (1, 1, 1)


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
