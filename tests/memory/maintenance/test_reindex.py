import logging

import pytest

from maintenance_support import ReadRepo, WriteRepo, make, put_all
from quarlo.memory.reindex import EmbeddingReindexer


class Embedder:
    def __init__(self, vectors=None, on_batch=None):
        self.calls = []
        self.vectors = vectors
        self.on_batch = on_batch

    async def batch(self, texts):
        self.calls.append(list(texts))
        if self.on_batch:
            await self.on_batch()
        if isinstance(self.vectors, dict):
            return [self.vectors[t] for t in texts]
        if self.vectors is not None:
            return self.vectors
        return [[float(len(t)), 1.0] for t in texts]


def reindexer(backend, embedder):
    return EmbeddingReindexer(ReadRepo(backend), WriteRepo(backend), embedder)


@pytest.mark.parametrize("records", [
    [],
    [make("a", is_archived=True), make("b", is_deleted=True)],
    [make("a", embedding=[1.0, 0.0])],
])
async def test_nothing_to_do(backend, caplog, records):
    await put_all(backend, *records)
    emb = Embedder()
    assert await reindexer(backend, emb).reindex("t1") == 0
    assert emb.calls == [] and not caplog.records


async def test_missing_only_and_all(backend):
    await put_all(backend, make("a", content="aa", embedding=[9.0, 9.0]), make("b", content="bbb", embedding=[]),
                  make("c", content="c"), make("x", tenant="t2", content="other"))
    emb = Embedder()
    assert await reindexer(backend, emb).reindex("t1") == 2
    assert [sorted(c) for c in emb.calls] == [["bbb", "c"]]
    assert (await backend.get("b", tenant="t1")).embedding == [3.0, 1.0]
    assert (await backend.get("a", tenant="t1")).embedding == [9.0, 9.0]
    assert await reindexer(backend, emb).reindex("t1", only_missing=False) == 3
    assert (await backend.get("a", tenant="t1")).embedding == [2.0, 1.0]
    assert (await backend.get("x", tenant="t2")).embedding is None
    b = await backend.get("b", tenant="t1")
    assert b.version == 1


async def test_degenerate_stale_and_vanished(backend, caplog):
    await put_all(backend, make("a", content="one"), make("b", content="two", importance_score=0.1),
                  make("c", content="three"), make("d", content="four"), make("e", content="five"))

    async def edit():
        # Fresh objects: the in-memory store hands out the objects it holds.
        await backend.put(make("b", content="two", importance_score=0.8))
        await backend.put(make("c", content="three, edited"))
        await backend.delete("d", tenant="t1")

    emb = Embedder(vectors={"one": [0.0, 0.0], "two": [1.0, 0.0], "three": [1.0, 1.0], "four": [2.0, 2.0],
                            "five": [0.5, 0.5]}, on_batch=edit)
    caplog.set_level(logging.WARNING, logger="quarlo.memory.reindex")
    assert await reindexer(backend, emb).reindex("t1") == 2
    b = await backend.get("b", tenant="t1")
    assert b.embedding == [1.0, 0.0] and b.importance_score == 0.8
    assert (await backend.get("a", tenant="t1")).embedding is None
    assert (await backend.get("c", tenant="t1")).embedding is None
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("1 of 5 records in tenant 't1' changed while their embeddings")
    assert messages[1].startswith("embedder Embedder returned a zero-norm vector for 1 of 5 records in tenant 't1';")
    assert len(messages) == 2


@pytest.mark.parametrize("count, word", [(4, "fewer"), (6, "more")])
async def test_vector_count_mismatch_writes_nothing(backend, caplog, count, word):
    await put_all(backend, *[make(f"r{i}") for i in range(5)])
    emb = Embedder(vectors=[[1.0, 2.0]] * count)
    write = WriteRepo(backend)
    with pytest.raises(ValueError, match=f"returned {count} vectors for 5 texts \\({word} vectors than texts\\)"):
        await EmbeddingReindexer(ReadRepo(backend), write, emb).reindex("t1")
    assert write.writes == [] and not caplog.records
    assert [(await backend.get(f"r{i}", tenant="t1")).embedding for i in range(5)] == [None] * 5


async def test_errors_propagate(backend):
    await put_all(backend, make("a"))
    with pytest.raises(TypeError):
        await reindexer(backend, Embedder(vectors=[["x", "y"]])).reindex("t1")
