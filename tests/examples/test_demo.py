"""The demo's engine road (examples/demo.py) with its scripted model: an Engine from a configuration file, an
agent with the calculator, an MCP server's tool, knowledge and memory from the engine's container; and tenants
kept apart through Engine.run."""
import datetime
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from quarlo.memory.record import MemoryRecord
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType
from quarlo.runtime.knowledge import KnowledgeIngestRequest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"


@pytest.fixture(scope="module")
def demo():
    spec = importlib.util.spec_from_file_location("engine_demo_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


needs_mcp = pytest.mark.skipif(shutil.which("node") is None, reason="node is not installed")


@needs_mcp
async def test_the_demo_runs_the_engine_road(demo, tmp_path, monkeypatch):
    assert demo.MCP_FILESYSTEM.is_file(), "scripts/setup installs the MCP filesystem server"
    monkeypatch.delenv("QUARLO_DEMO_PROVIDER", raising=False)
    lines = []
    answers = await demo.main(workdir=tmp_path, out=lines.append)
    assert "scripted" in lines[0] and (tmp_path / "memory.db").exists()
    sums, remembered, acme, globex, nobody = answers
    assert [(c[0], c[2]) for c in sums.data["calls"]] == [("calculator", True), ("list_directory", True)]
    assert "395" in sums.data["answer"] and "quarlo-README.md" in sums.data["answer"]
    assert remembered.data["answer"] == "remembered"
    assert "ca-certificates" in acme.data["answer"] and "Tuesday 14:00 UTC" in acme.data["answer"]
    assert globex.data["answer"] == "no documents match / nothing remembered about that"
    # memory refuses a request without a tenant; knowledge searches its default namespace, which is empty
    assert [(c[0], c[2]) for c in nobody.data["calls"]] == [("search_documents", True), ("recall", False)]
    assert nobody.data["answer"].startswith("no documents match / ") and "tenant" in nobody.data["answer"]


@needs_mcp
def test_make_demo_runs_the_script(tmp_path):
    """What `make demo` runs: the script itself, in a fresh interpreter."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_")}
    env["TMPDIR"] = str(tmp_path)
    out = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, env=env, timeout=120,
                         check=True)
    assert "scripted by this example" in out.stdout and "documents for tenant acme into" in out.stdout
    assert "tool list_directory(" in out.stdout and "[FILE] quarlo-README.md" in out.stdout
    assert out.stdout.count("agent: ") == 5 and "tool recall({\"query\": \"deploy window\"}) failed" in out.stdout
    assert list(tmp_path.iterdir()) == []  # the scratch folder is gone


def note(tenant, user, text):
    now = datetime.datetime.now(datetime.timezone.utc)
    return MemoryRecord(id=f"note-{user}", content=text, memory_type=MemoryType.FACT, tenant=tenant, version=1,
                        metadata={}, created_at=now, updated_at=now, user_id=user)


async def test_no_request_through_run_crosses_a_tenant(demo, tmp_path, monkeypatch):
    """Two tenants with two users each, the same memory ids, source id and document id in both."""
    monkeypatch.setattr(demo, "mcp_tools", _no_mcp_tools)
    question = "How do I make Debian trust a new certificate authority, and when is our deploy window?"
    async with demo.Road(tmp_path, demo.ScriptedModel(tmp_path / "docs")) as road:
        knowledge = road.engine.container.knowledge_runtime()
        memory = road.engine.container.memory.runtime()
        for tenant in ("acme", "globex", None):
            text = f"{tenant}: run update-ca-certificates to trust a new certificate authority"
            await knowledge.ingest(KnowledgeIngestRequest(documents=[{"content": text, "id": "howto"}],
                                                          source_id="docs", tenant=tenant))
        for tenant in ("acme", "globex"):
            for user in ("u1", "u2"):
                stored = await memory.store(note(tenant, user, f"{tenant} {user} deploy window is Friday"),
                                            TenantContext(tenant, user_id=user))
                assert stored.success, stored.error
        for tenant in ("acme", "globex"):
            for user in ("u1", "u2"):
                response = await road.ask(tenant, user, question)
                answer = response.data["answer"]
                documents, remembered = answer.split(" / ")
                assert documents.startswith("[") and f"{tenant}: run update-ca-certificates" in documents
                assert remembered == f"{tenant} {user} deploy window is Friday"
        nobody = await road.ask(None, "u1", question)
        documents, refused = nobody.data["answer"].split(" / ")
        assert "None: run update-ca-certificates" in documents and "tenant" in refused
        for user in ("u1", "u2"):
            for tenant in ("acme", "globex"):
                kept = await memory.get(f"note-{user}", tenant)
                assert kept.content == f"{tenant} {user} deploy window is Friday"


async def _no_mcp_tools(docs):
    return None, []
