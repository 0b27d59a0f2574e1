"""The interpreter ends while a daemon thread is inside the package, in any of its shapes (knowledge
search, the memory stores, both MCP clients over stdio, HTTP, a user's provider steps, workflow runs,
writes that keep the package's workers busy, a save from an atexit handler that runs after the
package's own), however the main thread ends it: every child ends with the status its main thread
gave, with no crash, no fatal error and no hang, however often, and whether it started with SIGINT
ignored (a run in the background, nohup) or not. The children are the exit stress benchmark's
(bench/bridge_exit_stress.py, which runs them by the thousand, with up to 16 threads)."""

import concurrent.futures
import importlib.util
import pathlib
import sys

import pytest


def _stress():
    path = pathlib.Path(__file__).resolve().parents[2] / "bench" / "bridge_exit_stress.py"
    spec = importlib.util.spec_from_file_location("exit_stress", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # dataclasses read their module's namespace
    spec.loader.exec_module(module)
    return module


STRESS = _stress()
ENDINGS = ["return", "raise", "exit", "sigint"]
INHERITED_SIGINT = ["default", "ignored"]

# (shape, daemon threads): the writers need enough threads to keep every worker busy.
SHAPES = [
    ("knowledge", 1),
    ("sqlite", 1),
    ("memory", 1),
    ("mcp", 1),
    ("mcp-legacy", 1),
    ("http", 1),
    ("provider-steps", 1),
    ("workflow", 1),
    ("sqlite-writes", 16),
    ("save-at-exit", 16),
]


@pytest.mark.parametrize("shape, threads", SHAPES)
def test_the_interpreter_ends_while_a_daemon_thread_is_inside_the_package(shape, threads, tmp_path):
    def run(i):
        return STRESS.run_one(shape, threads, ENDINGS[i % len(ENDINGS)], str(tmp_path), sys.executable, 60,
                              inherit_sigint=INHERITED_SIGINT[i // len(ENDINGS) % len(INHERITED_SIGINT)])

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(20)))
    assert [detail for kind, detail in results if kind != "ok"] == []

