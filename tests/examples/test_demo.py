"""The demo's engine road (examples/demo.py) with its scripted model: an Engine from a configuration file, an
agent with the calculator, an MCP server's tool, knowledge and memory from the engine's container; and tenants
kept apart through Engine.run. An Engine configures the process's logging, so each run is a child process."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import quarlo

HERE = pathlib.Path(__file__).resolve().parent
EXAMPLE = HERE.parents[1] / "examples" / "demo.py"
MCP_FILESYSTEM = (HERE.parent / "mcp" / "servers" / "node_modules" / "@modelcontextprotocol" / "server-filesystem"
                  / "dist" / "index.js")

needs_mcp = pytest.mark.skipif(shutil.which("node") is None or not MCP_FILESYSTEM.is_file(),
                               reason="node or the MCP filesystem server (scripts/setup) is not installed")


def child(args, tmp_path, **kw):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_")}
    env["PYTHONPATH"] = str(pathlib.Path(quarlo.__file__).resolve().parent)
    env["TMPDIR"] = str(tmp_path)
    done = subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env, timeout=120, **kw)
    assert done.returncode == 0, done.stderr
    return done.stdout


def scenario(name, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    return json.loads(child([str(HERE / "demo_runs.py"), name, str(work)], tmp_path).splitlines()[-1]), work


@needs_mcp
def test_make_demo_runs_the_script(tmp_path):
    """What `make demo` runs: the script itself."""
    out = child([str(EXAMPLE)], tmp_path)
    assert "scripted by this example" in out and "documents for tenant acme into" in out
    assert "tool list_directory(" in out and "[FILE] quarlo-README.md" in out
    assert out.count("agent: ") == 5 and 'tool recall({"query": "deploy window"}) failed' in out
    assert list(tmp_path.iterdir()) == []  # the scratch folder is gone


@needs_mcp
def test_the_demo_road_answers_each_tenant_from_its_own_memory_and_knowledge(tmp_path):
    result, work = scenario("road", tmp_path)
    assert "scripted" in result["lines"][0] and (work / "memory.db").exists()
    sums, remembered, acme, globex, nobody = [a["data"] for a in result["answers"]]
    assert [c[::2] for c in sums["calls"]] == [["calculator", True], ["list_directory", True]]
    assert "395" in sums["answer"] and "quarlo-README.md" in sums["answer"]
    assert remembered["answer"] == "remembered"
    assert "ca-certificates" in acme["answer"] and "Tuesday 14:00 UTC" in acme["answer"]
    assert globex["answer"] == "no documents match / nothing remembered about that"
    # memory refuses a request without a tenant; knowledge searches its default namespace, which is empty
    assert [c[::2] for c in nobody["calls"]] == [["search_documents", True], ["recall", False]]
    assert nobody["answer"].startswith("no documents match / ") and "tenant" in nobody["answer"]


def test_no_request_through_run_crosses_a_tenant(tmp_path):
    """Two tenants with two users each, the same memory ids, source id and document id in both."""
    result, _ = scenario("tenants", tmp_path)
    for tenant in ("acme", "globex"):
        for user in ("u1", "u2"):
            answer = result["answers"][f"{tenant}/{user}"]["data"]["answer"]
            documents, remembered = answer.split(" / ")
            assert documents.startswith("[") and f"{tenant}: run update-ca-certificates" in documents
            assert "globex" not in documents if tenant == "acme" else "acme" not in documents
            assert remembered == f"{tenant} {user} deploy window is Friday"
            assert result["kept"][f"{tenant}/{user}"] == f"{tenant} {user} deploy window is Friday"
    for user in ("u1", "u2"):
        documents, refused = result["answers"][f"None/{user}"]["data"]["answer"].split(" / ")
        assert "None: run update-ca-certificates" in documents and "acme" not in documents
        assert "tenant" in refused and "Friday" not in refused
