"""The README's quick start runs as it stands: its configuration saved as app.yaml, its program run in a
fresh interpreter in that folder, and what it prints is the output the README shows."""
import os
import pathlib
import re
import subprocess
import sys

import quarlo

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"


def quick_start():
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Quick start"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"```(\w*)\n(.*?)```", section, re.S)
    assert [kind for kind, _ in blocks] == ["yaml", "python", ""]
    return [body for _, body in blocks]


def test_the_quick_start_prints_what_the_readme_shows(tmp_path):
    config, program, shown = quick_start()
    (tmp_path / "app.yaml").write_text(config)
    (tmp_path / "app.py").write_text(program)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_")}
    env["PYTHONPATH"] = str(pathlib.Path(quarlo.__file__).resolve().parent)
    done = subprocess.run([sys.executable, "app.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
    assert (tmp_path / "helpdesk-memory.db").exists()
