import asyncio
import hashlib
import os
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

from quarlo.runtime.knowledge.incremental import (
    IncrementalPlan,
    InMemoryRecordManager,
    RecordManager,
    SQLiteRecordManager,
    content_hash,
    diff_records,
)


@pytest.mark.parametrize("text", ["", "abc", "Abc", "abc ", "a\nb", "a\r\nb", "\u00e9", "\x00", "\U0001f600"])
def test_content_hash_is_sha256_of_utf8(text):
    digest = content_hash(text)
    assert digest == hashlib.sha256(text.encode("utf-8")).hexdigest()
    assert len(digest) == 64 and digest == digest.lower()


def test_content_hash_refuses_lone_surrogates():
    with pytest.raises(UnicodeEncodeError):
        content_hash("a\ud800")
    with pytest.raises(TypeError):
        content_hash(b"abc")


@pytest.mark.parametrize(
    "new, existing, plan",
    [
        ({}, {}, ([], [], [])),
        ({"a": "1", "b": "2"}, {}, (["a", "b"], [], [])),
        ({}, {"a": "1", "b": "2"}, ([], ["a", "b"], [])),
        ({"a": "h1", "b": "h2", "c": "h3"}, {"b": "h2", "c": "h9", "d": "h4"}, (["a", "c"], ["d"], ["b"])),
        ({"a": "abc"}, {"a": "ABC"}, (["a"], [], [])),
        ({"z": "1", "a": "2"}, {"a": "3", "y": "4", "x": "5"}, (["z", "a"], ["y", "x"], [])),
    ],
)
def test_diff_records(new, existing, plan):
    before = (dict(new), dict(existing))
    assert diff_records(new, existing) == IncrementalPlan(*plan)
    assert diff_records(new_records=new, existing=existing).to_index == plan[0]
    assert (new, existing) == before


@pytest.fixture(params=["memory", "sqlite-memory", "sqlite-file"])
def manager(request, tmp_path):
    return {"memory": InMemoryRecordManager, "sqlite-memory": SQLiteRecordManager,
            "sqlite-file": lambda: SQLiteRecordManager(str(tmp_path / "r.db"))}[request.param]()


async def test_replace_never_merges(manager):
    assert isinstance(manager, RecordManager)
    assert await manager.list_keys("n") == {}
    await manager.set_keys("n", {"a": "h1", "b": "h2"})
    await manager.set_keys("other", {"a": "x"})
    await manager.set_keys("n", {"b": "h3"})
    assert await manager.list_keys("n") == {"b": "h3"}
    await manager.set_keys("n", {})
    assert await manager.list_keys("n") == {}
    assert await manager.list_keys("other") == {"a": "x"}
    await manager.delete_namespace("n")
    await manager.delete_namespace("never")
    assert await manager.list_keys("other") == {"a": "x"}


async def test_namespaces_are_whole_strings(manager):
    await manager.set_keys("t\x00s1", {"k": "1", "K": "2"})
    await manager.set_keys("t\x00s2", {"k": "3"})
    assert await manager.list_keys("t\x00s1") == {"k": "1", "K": "2"}
    assert await manager.list_keys("t\x00s2") == {"k": "3"}
    assert await manager.list_keys("t") == {}
    await manager.delete_namespace("t")
    assert await manager.list_keys("t\x00s2") == {"k": "3"}
    await manager.set_keys("t\ud800", {"k\udc00": "h"})  # outside text may hold lone surrogates
    assert await manager.list_keys("t\ud800") == {"k\udc00": "h"}


async def test_in_memory_copies():
    manager = InMemoryRecordManager()
    records = {"a": "1"}
    await manager.set_keys("n", records)
    records["b"] = "2"
    listed = await manager.list_keys("n")
    listed["c"] = "3"
    assert await manager.list_keys("n") == {"a": "1"}
    assert "never" not in manager._store


async def test_sqlite_files_persist_and_private_memory_databases_do_not_share(tmp_path):
    path = str(tmp_path / "records.db")
    a, b = SQLiteRecordManager(path), SQLiteRecordManager(path)
    await a.set_keys("n", {"k": "h"})
    assert await b.list_keys("n") == {"k": "h"}
    del a, b
    again = SQLiteRecordManager(path)
    assert await again.list_keys("n") == {"k": "h"}
    with sqlite3.connect(path) as conn:
        assert conn.execute("SELECT namespace, key, hash FROM knowledge_index_records").fetchall() == [("n", "k", "h")]
    m1, m2 = SQLiteRecordManager(), SQLiteRecordManager()
    await m1.set_keys("n", {"k": "h"})
    assert await m2.list_keys("n") == {}


async def test_sqlite_reads_see_whole_maps_during_writes():
    manager = SQLiteRecordManager()
    old = {f"k{i}": "old" for i in range(2000)}
    new = {f"k{i}": "new" for i in range(1000)}
    await manager.set_keys("n", old)
    results = await asyncio.gather(*[manager.set_keys("n", new if i % 2 else old) if i % 3 else manager.list_keys("n")
                                      for i in range(30)])
    for result in results:
        assert result is None or result in (old, new)


def test_sqlite_errors_are_the_sqlite3_module_errors(tmp_path):
    bad = tmp_path / "not-a-db"
    bad.write_bytes(b"this is not a database at all, just some bytes" * 100)
    with pytest.raises(sqlite3.DatabaseError):
        SQLiteRecordManager(str(bad))
    with pytest.raises(sqlite3.OperationalError):
        SQLiteRecordManager(str(tmp_path / "missing-dir" / "x.db"))


async def test_non_text_records_are_refused_and_change_nothing(tmp_path):
    manager = SQLiteRecordManager(str(tmp_path / "r.db"))
    await manager.set_keys("n", {"a": "1"})
    with pytest.raises(TypeError):
        await manager.set_keys("n", {"a": 2})
    assert await manager.list_keys("n") == {"a": "1"}


WRITER = """
import asyncio, sys
from quarlo.runtime.knowledge.incremental import SQLiteRecordManager
async def main(path):
    m = SQLiteRecordManager(path)
    maps = [{f"k{i}": "A" for i in range(3000)}, {f"j{i}": "B" for i in range(1500)}]
    i = 0
    print("ready", flush=True)
    while True:
        await m.set_keys("t\\x00src", maps[i % 2])
        i += 1
asyncio.run(main(sys.argv[1]))
"""


@pytest.mark.parametrize("delay", [0.05, 0.2, 0.45])
async def test_sigkill_leaves_the_old_or_the_new_map(tmp_path, delay):
    path = str(tmp_path / "killed.db")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.Popen([sys.executable, "-c", WRITER, path], stdout=subprocess.PIPE, env=env)
    assert proc.stdout.readline().strip() == b"ready"
    time.sleep(delay)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    records = await SQLiteRecordManager(path).list_keys("t\x00src")
    assert records in ({}, {f"k{i}": "A" for i in range(3000)}, {f"j{i}": "B" for i in range(1500)})


async def test_replacement_failing_after_its_delete_keeps_the_old_map(tmp_path):
    path = str(tmp_path / "r.db")
    manager = SQLiteRecordManager(path)
    await manager.set_keys("n", {"a": "1", "b": "2"})
    with sqlite3.connect(path) as conn:
        conn.execute("CREATE TRIGGER refuse BEFORE INSERT ON knowledge_index_records WHEN NEW.key = 'boom' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END")
    with pytest.raises(sqlite3.IntegrityError, match="refused"):
        await manager.set_keys("n", {"c": "3", "boom": "4"})
    await manager.set_keys("other", {"x": "1"})  # a later commit on the same connection
    assert await manager.list_keys("n") == {"a": "1", "b": "2"}
    assert await SQLiteRecordManager(path).list_keys("n") == {"a": "1", "b": "2"}
