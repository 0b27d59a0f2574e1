import datetime as dt

import pytest

from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType


def make_record(id="r1", tenant="t1", content=None, created_at=None, **fields):
    now = dt.datetime.now()
    created = created_at or now
    fields.setdefault("memory_type", MemoryType.FACT)
    fields.setdefault("version", 1)
    fields.setdefault("metadata", {})
    return MemoryRecord(id=id, content=content or f"content of {id}", tenant=tenant, created_at=created,
                        updated_at=fields.pop("updated_at", created), **fields)


@pytest.fixture
def record():
    return make_record
