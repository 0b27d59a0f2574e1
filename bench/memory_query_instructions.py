"""Instructions one InMemoryBackend.query(limit=10) costs, counted by valgrind's callgrind, against a plain-Python
store of slotted records.

The store holds RECORDS memory records of one tenant, none expired; the query names no tenant, type or time
bound and asks for the first 10 in store order. The peer: a dict keyed by (tenant, id) of slotted records with
the memory record's fields and its is_expired test (a ttl of None never expires), whose query reads the limit as
every store does (an int >= 0 or None, a bool refused) and keeps the live records in store order until it has
`limit` of them.

Each side runs in a process of its own under callgrind twice, making SHORT and LONG queries after a warm-up;
the figure is the difference of the two totals over the difference of the counts, so the process start, the
imports, the store's filling and the warm-up cancel out. Both sides' answers are checked to name the same
records in the same order before counting.
Goal: at most the figure before the number readers grew (120,100 instructions a query on the reference machine).
"""
import datetime
import os
import pathlib
import sys
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import drive, instructions_per_step

HERE = pathlib.Path(__file__).resolve()
# Both runs of a side hash their texts alike, so that their difference counts the calls alone.
os.environ["PYTHONHASHSEED"] = "0"
RECORDS = 100
WARM = 200
SHORT, LONG = 200, 1_200
GOAL = 120_100


@dataclass(slots=True)
class PyMemoryRecord:
    id: str
    content: str
    memory_type: Any
    tenant: str
    version: int
    metadata: dict
    created_at: datetime.datetime
    updated_at: datetime.datetime
    category: str = ""
    tags: list = field(default_factory=list)
    ttl: Optional[float] = None
    expires_at: Optional[datetime.datetime] = None

    def is_expired(self):
        if self.ttl is None:
            return False
        return (datetime.datetime.now() - self.created_at).total_seconds() > self.ttl


class PyStore:
    __slots__ = ("store",)

    def __init__(self):
        self.store = {}

    async def put(self, record):
        self.store[(record.tenant or "", record.id)] = record

    async def query(self, *, tenant=None, types=None, after=None, before=None, within_days=None, limit=None):
        if limit is not None and (type(limit) is bool or not isinstance(limit, int) or limit < 0):
            raise ValueError(f"limit must be an int >= 0 or None, not {limit!r}")
        out = []
        if limit == 0:
            return out
        for record in self.store.values():
            if tenant is not None and record.tenant != tenant:
                continue
            if record.is_expired():
                continue
            out.append(record)
            if len(out) == limit:
                break
        return out




def make_store(side):
    now = datetime.datetime(2026, 5, 1, 12, 0, 0)
    if side == "quarlo":
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        store, cls, fact = InMemoryBackend(), MemoryRecord, MemoryType.FACT
    else:
        from quarlo.memory.types import MemoryType
        store, cls, fact = PyStore(), PyMemoryRecord, MemoryType.FACT
    for i in range(RECORDS):
        drive(store.put(cls(id=f"r{i}", content=f"note {i}", memory_type=fact, tenant="t", version=1, metadata={},
                            created_at=now, updated_at=now)))
    return store


def check():
    ours = drive(make_store("quarlo").query(limit=10))
    peer = drive(make_store("peer").query(limit=10))
    assert [r.id for r in ours] == [r.id for r in peer] == [f"r{i}" for i in range(10)]


LOOP = "for _ in range(n):\n    drive(store.query(limit=10))\n"


def run(side, n):
    store = make_store(side)
    code = compile(LOOP, "<loop>", "exec")
    exec(code, {"store": store, "drive": drive, "n": WARM})
    exec(code, {"store": store, "drive": drive, "n": n})


def per_query(side):
    return instructions_per_step(HERE, ["run", side, "query"], SHORT, LONG)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        run(sys.argv[2], int(sys.argv[4]))
        return
    check()
    ours, peer = per_query("quarlo"), per_query("peer")
    print(f"instructions per query(limit=10) over {RECORDS} records (callgrind; difference of {LONG} and {SHORT} "
          f"queries after {WARM}):")
    goal = f"(goal <= {GOAL}: {'met' if ours <= GOAL else 'NOT met'})"
    print(f"  quarlo {ours:8.0f}  plain Python, slotted {peer:8.0f}  ratio {ours / peer:.2f}  {goal}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "one":
        print(per_query(sys.argv[2]))
    else:
        main()
