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
