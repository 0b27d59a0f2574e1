import os
import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parents[3] / "examples" / "demo.py"


def test_the_demo_runs_a_tool_calling_agent_with_scripted_replies():
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_DEMO_")}
    out = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, env=env, timeout=60, check=True)
    assert "scripted by this example" in out.stdout
    assert "tool calculator(" in out.stdout and "tool local_time(" in out.stdout
    assert "agent: 17 * 23 + 4 = 395.0. It is 14:05 in Zurich." in out.stdout
    assert "status completed" in out.stdout and "Glad to help!" in out.stdout
