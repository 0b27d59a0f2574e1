"""The MCP conformance suite in client mode, over MCPSession and HTTPTransport.

Scenarios that apply to this client: "initialize" and "tools_call". Not run: the authorization
scenarios, "elicitation-sep1034-client-defaults" (the client declares no elicitation capability) and
"sse-retry" (the transport opens no standing GET stream, so there is nothing to reconnect).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from .conftest import NODE

# Installed by scripts/setup beside the SDK release the suite was built against (its tools_call
# server fails on later SDK releases).
SUITE = Path(__file__).parent / "conformance" / "node_modules" / "@modelcontextprotocol" / "conformance" / "dist" / "index.js"
CLIENT = Path(__file__).parent / "conformance_client.py"


@pytest.mark.parametrize("scenario", ["initialize", "tools_call"])
def test_conformance_scenario(scenario, tmp_path) -> None:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    run = subprocess.run(
        [NODE, str(SUITE), "client", "--command", f"{sys.executable} {CLIENT}", "--scenario", scenario,
         "--timeout", "30000"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    checks = []
    for path in (tmp_path / "results").rglob("checks.json"):
        checks += json.loads(path.read_text())
    assert checks, run.stdout + run.stderr
    failed = [c for c in checks if c["status"] == "FAILURE"]
    assert not failed, json.dumps(failed, indent=1)
    assert run.returncode == 0, run.stdout + run.stderr
