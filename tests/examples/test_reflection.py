"""examples/reflection.py runs as it stands and reports what the reflection runtime found in the run it
describes: one failed tool call, its proposal, the kept reflection and the counters."""
import os
import pathlib
import re
import subprocess
import sys

import quarlo

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "reflection.py"


def test_the_reflection_example_reports_the_failed_tool_call(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_")}
    env["PYTHONPATH"] = str(pathlib.Path(quarlo.__file__).resolve().parent)
    done = subprocess.run([sys.executable, str(EXAMPLE)], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:3] == ["completed - Found 1 issue(s); 1 improvement(s); confidence +0.10",
                         "  issue [low] 1 tool call(s) failed",
                         "  proposal [low] Address tool issue: 1 tool call(s) failed"]
    assert re.fullmatch(r"history of run-1: \['[0-9a-f-]{36}'\]", lines[3])
    assert lines[4] == ("counters: {'active_reflections': 0, 'total_reflections': 1, 'success_count': 1, "
                        "'failed_count': 0}")
