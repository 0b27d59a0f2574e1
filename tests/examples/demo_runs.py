"""Runs the demo's engine road in this interpreter and prints what the tests of test_demo.py assert on, as
one JSON document: an Engine configures the process's logging, so the tests run this in a child process.

    python demo_runs.py road <workdir>      the demo's own questions with its scripted model
    python demo_runs.py tenants <workdir>   two tenants with two users each, the same ids in both
"""
import asyncio
import datetime
import importlib.util
import json
import pathlib
import sys

from quarlo.memory.record import MemoryRecord
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType
from quarlo.runtime.knowledge import KnowledgeIngestRequest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"
QUESTION = "How do I make Debian trust a new certificate authority, and when is our deploy window?"


def load_demo():
    spec = importlib.util.spec_from_file_location("engine_demo_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def shown(response):
    return {"data": response.data, "error": response.metadata.get("error")}


async def road(demo, work):
    lines = []
    answers = await demo.main(workdir=work, out=lines.append)
    return {"lines": lines, "answers": [shown(a) for a in answers]}


def note(tenant, user, text):
    now = datetime.datetime.now(datetime.timezone.utc)
    return MemoryRecord(id=f"note-{user}", content=text, memory_type=MemoryType.FACT, tenant=tenant, version=1,
                        metadata={}, created_at=now, updated_at=now, user_id=user)


async def no_mcp_tools(docs):
    return None, []


async def tenants(demo, work):
    demo.mcp_tools = no_mcp_tools
    out = {"answers": {}, "kept": {}}
    async with demo.Road(work, demo.ScriptedModel(work / "docs")) as road:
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
        for tenant in ("acme", "globex", None):
            for user in ("u1", "u2"):
                out["answers"][f"{tenant}/{user}"] = shown(await road.ask(tenant, user, QUESTION))
        for tenant in ("acme", "globex"):
            for user in ("u1", "u2"):
                out["kept"][f"{tenant}/{user}"] = (await memory.get(f"note-{user}", tenant)).content
    return out


if __name__ == "__main__":
    scenario, work = sys.argv[1], pathlib.Path(sys.argv[2])
    result = asyncio.run({"road": road, "tenants": tenants}[scenario](load_demo(), work))
    print(json.dumps(result))
