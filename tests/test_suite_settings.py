"""The suite's own switches (tests/conftest.py)."""

import gc
import os
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve()


def test_reports_threshold():
    # Run by the test below in a child pytest; prints what the collector is set to.
    print(f"threshold={gc.get_threshold()}")


@pytest.mark.parametrize(
    "env, args, eager",
    [
        ({"QUARLO_EAGER_GC": "1"}, [], True),
        ({}, ["--eager-gc"], True),
        ({"QUARLO_EAGER_GC": "0"}, [], False),
    ],
)
def test_eager_gc_switch(env, args, eager):
    child_env = {k: v for k, v in os.environ.items() if k != "QUARLO_EAGER_GC"}
    child_env.update(env)
    out = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider", "-p", "no:xdist",
         f"{HERE}::test_reports_threshold", *args],
        capture_output=True, text=True, env=child_env, cwd=HERE.parent.parent, timeout=120,
    )
    assert out.returncode == 0, out.stdout + out.stderr
    assert ("threshold=(1, 1, 1)" in out.stdout) is eager, out.stdout


def test_objects_survive_a_collection_while_they_are_built():
    # The collector may visit an instance between its allocation and its constructor; classes
    # with their own traverse must not read the C++ value then. A crash kills the child only.
    code = (
        "import gc\n"
        "from quarlo.events import EventEmitter\n"
        "from quarlo.middleware.pipeline import MiddlewarePipeline\n"
        "gc.set_threshold(1, 1, 1)\n"
        "keep = []\n"
        "for i in range(300):\n"
        "    e, p = EventEmitter(), MiddlewarePipeline()\n"
        "    e.on('x', keep.append)\n"
        "    keep.append((e, p, [e]))\n"
        "print('ok')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert out.returncode == 0 and out.stdout.strip() == "ok", (out.returncode, out.stderr[-2000:])
