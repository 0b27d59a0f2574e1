import os
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def run_python(tmp_path):
    """Runs a snippet in a fresh interpreter (logging set-up is process-wide state)."""

    def run(code):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            cwd=tmp_path,
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert proc.returncode == 0, proc.stderr
        return proc

    return run


@pytest.fixture
def write_config(tmp_path):
    """Writes a mapping as a JSON configuration file and returns its path."""
    import json

    def write(mapping):
        path = tmp_path / "settings.json"
        path.write_text(json.dumps(mapping))
        return str(path)

    return write
