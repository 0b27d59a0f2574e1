"""scripts/check-standalone shows its progress a file at a time, names each file that does not
compile alone, and skips a file unchanged since it passed. Run in a scratch tree whose compiler is
a stand-in: it writes the dependency file a real compile would, and fails on a file holding FAIL.
"""
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "scripts" / "check-standalone"

COMPILER = """#!{python}
import sys
args = sys.argv[1:]
depfile, source = args[args.index("-MF") + 1], args[-1]
open(depfile, "w").write(source + ": " + source + "\\n")
sys.exit(1 if "FAIL" in open(source).read() else 0)
"""


@pytest.fixture
def scratch(tmp_path):
    (tmp_path / "scripts").mkdir()
    shutil.copy(SCRIPT, tmp_path / "scripts" / "check-standalone")
    shutil.copy(SCRIPT.with_name("build-jobs"), tmp_path / "scripts" / "build-jobs")
    compiler = tmp_path / "cc"
    compiler.write_text(COMPILER.format(python=sys.executable))
    compiler.chmod(compiler.stat().st_mode | stat.S_IEXEC)
    build = tmp_path / "build"
    build.mkdir()
    (build / "compile_commands.json").write_text(json.dumps([{
        "directory": str(build), "file": str(build / "CMakeFiles/quarlo_code.dir/Unity/unity_bridge_0_cxx.cxx"),
        "command": f"{compiler} -DX CMakeFiles/quarlo_code.dir -o out.o -c unity_bridge_0_cxx.cxx"}]))
    for rel in ("src/bridge/a.cpp", "src/quarlo/b.cpp", "src/quarlo/pkg/c.cpp"):
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text("int x;\n")
    return tmp_path


def run(root):
    env = dict(os.environ, BUILD_DIR=str(root / "build"), JOBS="2")
    return subprocess.run([sys.executable, str(root / "scripts" / "check-standalone")], capture_output=True,
                          text=True, env=env)


def test_progress_a_line_a_file_then_only_what_changed(scratch):
    first = run(scratch)
    assert first.returncode == 0, first.stdout + first.stderr
    steps = [line for line in first.stdout.splitlines() if line.startswith("[")]
    assert sorted(s.split("] ")[0] for s in steps) == ["[1/3", "[2/3", "[3/3"], first.stdout
    assert {s.split()[-1] for s in steps} == {"src/bridge/a.cpp", "src/quarlo/b.cpp", "src/quarlo/pkg/c.cpp"}

    (scratch / "src/quarlo/b.cpp").write_text("FAIL\n")
    second = run(scratch)
    assert second.returncode == 1
    assert "[1/1] FAILED src/quarlo/b.cpp" in second.stdout
    assert "--- src/quarlo/b.cpp does not compile alone:" in second.stdout
    assert "check-standalone: 3 files, 1 compiled, 1 failed" in second.stdout
