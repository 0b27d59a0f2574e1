import datetime as dt
import uuid

import pytest

from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.backend.qdrant import QdrantBackend
from quarlo.memory.backend.redis import RedisBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

KINDS = ["memory", "sqlite", "postgres", "redis", "qdrant"]
CLASSES = {"memory": InMemoryBackend, "sqlite": SQLiteBackend, "postgres": PostgresBackend,
           "redis": RedisBackend, "qdrant": QdrantBackend}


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


@pytest.fixture
async def open_store(request, tmp_path):
    """open_store(kind, cls=None, vector_size=8, pgvector=False): a new, empty store of `kind`, made
    with `cls` (the built-in class of that kind, or a subclass of it): PostgreSQL and Redis on the
    private servers of servers.py (PostgreSQL with its vector column when `pgvector`), Qdrant on the
    loopback stand-in of test_qdrant.py. Each is closed after the test."""
    from .test_qdrant import StandIn

    made = []

    async def open_(kind, cls=None, vector_size=8, pgvector=False):
        cls = cls or CLASSES[kind]
        if kind == "memory":
            s = cls()
        elif kind == "sqlite":
            s = cls(str(tmp_path / f"{uuid.uuid4().hex[:8]}.db"))
        elif kind == "postgres":
            server = request.getfixturevalue("postgres_server")
            dsn = server.dsn(server.new_schema())
            s = cls(dsn, enable_pgvector=True, vector_size=vector_size) if pgvector else cls(dsn)
        elif kind == "redis":
            server = request.getfixturevalue("redis_server")
            s = cls(server.url, f"c{uuid.uuid4().hex[:10]}:")
        else:
            standin = StandIn()
            made.append(standin)
            s = cls(standin.url, vector_size=vector_size)
        made.append(s)
        return s

    yield open_
    for s in made:
        if isinstance(s, StandIn):
            s.server.close()
        elif isinstance(s, RedisBackend):
            await s.clear()
            await s.close()
        elif isinstance(s, SQLiteBackend):
            s.close()
        elif isinstance(s, PostgresBackend):
            await s.close()


from .servers import postgres_server, redis_server  # noqa: E402,F401  (session-scoped private servers per test process)
