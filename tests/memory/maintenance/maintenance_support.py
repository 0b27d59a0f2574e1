"""Stand-ins for the repositories the maintenance classes are handed, and record builders."""
import datetime as dt

from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType


class ReadRepo:
    def __init__(self, backend):
        self.backend = backend
        self.calls = []

    async def find_all(self, tenant=None):
        self.calls.append(("find_all", tenant))
        return await self.backend.query(tenant=tenant)

    async def get(self, id, tenant=None):
        self.calls.append(("get", id))
        return await self.backend.get(id, tenant=tenant)


class WriteRepo:
    def __init__(self, backend, fail_on=None):
        self.backend = backend
        self.writes = []
        self.fail_on = fail_on

    async def store(self, record):
        self.writes.append(("store", record.id))
        await self.backend.put(record)

    async def update(self, record):
        if self.fail_on is not None and len([w for w in self.writes if w[0] == "update"]) == self.fail_on:
            raise OSError("disk full")
        self.writes.append(("update", record.id))
        await self.backend.put(record)


def make(id, tenant="t1", content=None, created_at=None, **fields):
    created = created_at or dt.datetime.now()
    fields.setdefault("memory_type", MemoryType.FACT)
    return MemoryRecord(id=id, content=content if content is not None else f"content of {id}",
                        tenant=tenant, version=1, metadata=fields.pop("metadata", {}), created_at=created,
                        updated_at=created, **fields)


async def put_all(backend, *records):
    for r in records:
        await backend.put(r)
