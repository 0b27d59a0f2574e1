import datetime

import pytest

from quarlo.runtime.prompt.context import ContextCollector, _translate_knowledge, _translate_memory
from quarlo.runtime.prompt.context_types import KnowledgeChunk, KnowledgeContext, MemoryContext, PromptContext

from .conftest import Obj


async def collect(runtime):
    return await ContextCollector().collect(runtime)


@pytest.mark.parametrize("runtime", [Obj(), None])
async def test_bare_runtime(runtime):
    c = await collect(runtime)
    assert isinstance(c, PromptContext) and c.runtime is runtime
    assert (c.memory, c.knowledge, c.tools, c.conversation, c.safety, c.output, c.capability) == (None,) * 7
    assert c.extensions == {}


async def test_rag_runtime_translation():
    hits = [{"content": "A", "score": "0.5", "source_id": "", "document_id": "doc"},
            Obj(content="B", score=None, source_id=None, document_id=None),
            {"content": 3, "score": [1], "source_id": None}]
    rt = Obj(user_input="Q?", capability="rag",
             knowledge=Obj(documents=[{"chunks": hits[:2]}, "not a dict", {"chunks": hits[2:]}, {}]))
    c = await collect(rt)
    k = c.knowledge
    assert [(x.content, x.score, x.source_id, x.chunk_index, x.metadata) for x in k.chunks] == [
        ("A", 0.5, "doc", 0, {}), ("B", 0.0, "", 1, {}), ("3", 0.0, "", 2, {})]
    assert (k.total_chunks, k.sources, k.query, k.budget) == (3, [], "Q?", 2000)
    assert c.capability == "rag"


async def test_empty_documents_and_entries():
    c = await collect(Obj(user_input="q", knowledge=Obj(documents=[]), memory=Obj(entries=[])))
    assert (c.knowledge.chunks, c.knowledge.total_chunks, c.knowledge.query) == ([], 0, "q")
    assert c.memory is None


async def test_chunk_indexes_across_documents():
    docs = [{"chunks": [{"content": str(i)} for i in range(2)]}, 7, {"chunks": [{"content": str(i)} for i in range(3)]}]
    k = (await collect(Obj(knowledge=Obj(documents=docs)))).knowledge
    assert [c.chunk_index for c in k.chunks] == [0, 1, 2, 3, 4] and k.query == ""


async def test_passed_through_knowledge_gets_query():
    own = KnowledgeContext([KnowledgeChunk("x", 1.0, "s", 0)], 1, [], "", 10)
    c = await collect(Obj(user_input="question", knowledge=own))
    assert c.knowledge is own and own.query == "question"
    kept = KnowledgeContext([], 0, [], "mine", 10)
    assert (await collect(Obj(user_input="q", knowledge=kept))).knowledge.query == "mine"
    with pytest.raises(AttributeError):
        await collect(Obj(knowledge=Obj(chunks=[])))


async def test_memory_translation():
    when = datetime.datetime(2026, 1, 1)
    meta = {"category": "meta-cat", "x": 1}
    entries = [Obj(content="m1", importance_score=0.7, id=42, created_at=when, metadata=meta, source_type="experience",
                   category="own-cat"),
               Obj(content="m2", importance_score=0, metadata=meta, category=""),
               {"content": "ignored"}]
    m = (await collect(Obj(memory=Obj(entries=entries)))).memory
    assert (m.total_memories, m.retrieval_method, m.budget) == (3, "memory", 2000)
    a, b, d = m.memories
    assert (a.content, a.score, a.source, a.timestamp) == ("m1", 0.7, "42", when)
    assert a.metadata == {"category": "own-cat", "x": 1, "source_type": "experience"}
    assert b.metadata == {"category": "meta-cat", "x": 1} and b.score == 0.0 and b.timestamp is None
    assert (d.content, d.score, d.source, d.timestamp, d.metadata) == ("", 0.0, "", None, {})
    assert meta == {"category": "meta-cat", "x": 1}


async def test_bad_importance_score_propagates():
    with pytest.raises(ValueError):
        await collect(Obj(memory=Obj(entries=[Obj(importance_score="high")])))


async def test_non_iterable_documents_propagate():
    with pytest.raises(TypeError):
        await collect(Obj(knowledge=Obj(documents=5)))


def test_translations_direct():
    assert _translate_knowledge(None) is None and _translate_memory(None) is None
    assert _translate_knowledge({"documents": []}) is None and _translate_memory({"entries": [1]}) is None
    own = MemoryContext([], 0, "x", 1)
    assert _translate_memory(own) is own


async def test_failing_attribute_other_than_missing_propagates():
    class Knowledge:
        @property
        def chunks(self):
            raise RuntimeError("store offline")

    with pytest.raises(RuntimeError, match="store offline"):
        await collect(Obj(knowledge=Knowledge()))
