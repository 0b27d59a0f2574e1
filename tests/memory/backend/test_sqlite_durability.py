"""A writer killed with SIGKILL at random moments loses no write whose put returned, and leaves a
database that passes its integrity check."""
import os
import random
import sqlite3
import sys

from .servers import kill_writer_after

WRITER = r"""
import asyncio, datetime, sys
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

async def main(path, start):
    store = SQLiteBackend(path)
    i = start
    while True:
        now = datetime.datetime.now()
        await store.put(MemoryRecord(id=f"r{i}", content="x" * 200, memory_type=MemoryType.FACT, tenant="t",
                                     version=1, metadata={"i": i}, created_at=now, updated_at=now,
                                     embedding=[float(i), 1.0, 2.0]))
        sys.stdout.write(f"r{i}\n")
        sys.stdout.flush()
        i += 1

asyncio.run(main(sys.argv[1], int(sys.argv[2])))
"""


def test_sigkill_keeps_every_returned_put(tmp_path):
    path = str(tmp_path / "durable.db")
    env = dict(os.environ)
    rng = random.Random(7)
    confirmed = []
    for round_no in range(4):
        confirmed += kill_writer_after([sys.executable, "-c", WRITER, path, str(round_no * 1_000_000)],
                                       rng.randint(8, 60), env=env)
    assert len(confirmed) > 20, f"the writer confirmed only {len(confirmed)} puts"
    with sqlite3.connect(path) as conn:
        assert conn.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        stored = {row[0] for row in conn.execute("SELECT id FROM memory_records")}
    missing = [rid for rid in confirmed if rid not in stored]
    assert not missing
