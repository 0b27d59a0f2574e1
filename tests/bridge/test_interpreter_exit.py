"""The interpreter ends while a daemon thread is inside the package, in any of its shapes (knowledge
search, the memory stores, both MCP clients over stdio, HTTP, a user's provider steps, workflow runs),
however the main thread ends it: every child ends with the status its main thread gave, with no crash
and no fatal error, however often. The children are the exit stress benchmark's (bench/bridge_exit_stress.py,
which runs them by the thousand, with up to 16 threads)."""

import concurrent.futures
import importlib.util
import pathlib
import sys

import pytest


def _stress():
    path = pathlib.Path(__file__).resolve().parents[2] / "bench" / "bridge_exit_stress.py"
    spec = importlib.util.spec_from_file_location("exit_stress", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


STRESS = _stress()
ENDINGS = ["return", "raise", "exit", "sigint"]


@pytest.mark.parametrize("shape", ["knowledge", "sqlite", "memory", "mcp", "mcp-legacy", "http", "provider-steps",
                                   "workflow"])
def test_the_interpreter_ends_while_a_daemon_thread_is_inside_the_package(shape, tmp_path):
    def run(i):
        return STRESS.run_one(shape, 1, ENDINGS[i % len(ENDINGS)], str(tmp_path), sys.executable, 60)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(20)))
    assert [detail for kind, detail in results if kind != "ok"] == []
