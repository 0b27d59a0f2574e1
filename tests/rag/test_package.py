"""The quarlo.rag package surface, RAGError and the deprecated simple pipeline."""
import os
import subprocess
import sys
import textwrap
import warnings
from types import SimpleNamespace

import pytest

import quarlo.rag
from quarlo.interfaces.models import Document, IngestResult, RetrievalResult
from quarlo.rag import grounding
from quarlo.errors.base import QuarloError
from quarlo.rag.errors import RAGError


def run_fresh(code):
    """Runs `code` in a fresh interpreter (the deprecation warning is once per process)."""
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         env=dict(os.environ), timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout


def test_lazy_pipeline_names_warn_once_at_the_caller():
    out = run_fresh("""
        import sys, warnings
        warnings.simplefilter("always")
        with warnings.catch_warnings(record=True) as seen:
            import quarlo.rag as rag
            print("loaded", "quarlo.rag.pipeline" in sys.modules, len(seen))
            pipe = rag.DefaultRAGPipeline
            result = rag.RAGResult
            again = rag.DefaultRAGPipeline
            pipe()
        print([(w.category.__name__, str(w.message), w.filename) for w in seen])
        print("DefaultRAGPipeline" in vars(rag), result is sys.modules["quarlo.rag.pipeline"].RAGResult)
    """).splitlines()
    assert out[0] == "loaded False 0"
    assert out[1] == ("[('DeprecationWarning', 'DefaultRAGPipeline is deprecated. Use "
                      "quarlo.rag.orchestrator.RAGOrchestrator instead.', '<string>')]")
    assert out[2] == "True True"


def test_wildcard_import_takes_all_five_names():
    out = run_fresh("""
        import warnings
        warnings.simplefilter("ignore")
        ns = {}
        exec("from quarlo.rag import *", ns)
        print(sorted(k for k in ns if not k.startswith("__")))
    """)
    assert out.strip() == str(sorted(["DefaultRAGPipeline", "RAGResult", "GroundingPolicy", "GroundingReport",
                                      "REFUSAL_MARKER"]))


def test_surface():
    assert quarlo.rag.__all__ == ["DefaultRAGPipeline", "RAGResult", "GroundingPolicy", "GroundingReport",
                                  "REFUSAL_MARKER"]
    assert quarlo.rag.GroundingPolicy is grounding.GroundingPolicy and quarlo.rag.REFUSAL_MARKER == "INSUFFICIENT_EVIDENCE"
    assert quarlo.rag._LAZY_PIPELINE_ATTRS == {"RAGResult", "DefaultRAGPipeline"}
    with pytest.raises(AttributeError) as err:
        quarlo.rag.RAGOrchestrator
    assert str(err.value) == "module 'quarlo.rag' has no attribute 'RAGOrchestrator'"
    from quarlo.rag.orchestrator import RAGResult
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        assert quarlo.rag.RAGResult is not RAGResult


def test_rag_error():
    e = RAGError("broken")
    assert str(e) == "broken" and e.details == {} and e.cause is None and not isinstance(e, QuarloError)
    given = {}
    assert RAGError("m", given).details is not given
    cause = ValueError("x")
    assert RAGError("m", {"k": 1}, cause).details == {"k": 1} and RAGError("m", cause=cause).cause is cause


# ---- the deprecated pipeline ---------------------------------------------------------------------------

@pytest.fixture
def pipeline_module(recwarn):
    import quarlo.rag.pipeline as module
    return module


class Knowledge:
    def __init__(self, result=None, ingest=None, error=None):
        self.result, self.ingest_result, self.error, self.calls = result, ingest, error, []

    async def retrieve(self, *, query, sources, top_k):
        self.calls.append((query, sources, top_k))
        return self.result

    async def ingest(self, documents):
        if self.error:
            raise self.error
        return self.ingest_result


class Provider:
    def __init__(self, reply):
        self.reply, self.calls = reply, []

    async def complete(self, prompt, **options):
        self.calls.append((prompt, options))
        return self.reply


async def test_pipeline_without_collaborators(pipeline_module):
    result = await pipeline_module.DefaultRAGPipeline().query("q")
    assert result == pipeline_module.RAGResult("No provider configured.", [], {"query": "q", "top_k": 5,
                                                                                "context_length": 0})
    assert (await pipeline_module.DefaultRAGPipeline().ingest([Document(id="1", content="a")] * 3)) == IngestResult(
        documents_added=0, documents_failed=3, errors=[])


@pytest.mark.parametrize("found, expected", [
    (SimpleNamespace(documents=[{"content": "ab", "score": 0.5, "id": "d1", "metadata": {"m": 1}},
                                {"content": "cde"}]),
     [RetrievalResult(content="ab", score=0.5, document_id="d1", metadata={"m": 1}),
      RetrievalResult(content="cde", score=0.0, document_id=None, metadata={})]),
    ([SimpleNamespace(content="x", score=1.0, id="i", metadata={})],
     [RetrievalResult(content="x", score=1.0, document_id="i", metadata={})]),
    ({"score": 2.0, "document_id": "ignored"}, None),
])
async def test_pipeline_retrieve_shapes(pipeline_module, found, expected):
    knowledge = Knowledge(found)
    hits = await pipeline_module.DefaultRAGPipeline(knowledge).retrieve("q", 3, ["s"])
    assert knowledge.calls == [("q", ["s"], 3)]
    if expected is None:
        assert len(hits) == 1 and hits[0].document_id is None and hits[0].content == str(found)
    else:
        assert hits == expected


async def test_pipeline_query_builds_the_prompt(pipeline_module):
    knowledge = Knowledge([{"content": "ab"}, {"content": "cde"}])
    provider = Provider(SimpleNamespace(text="answer"))
    result = await pipeline_module.DefaultRAGPipeline(knowledge, provider, "m1").query("why?")
    assert result.answer == "answer" and result.metadata == {"query": "why?", "top_k": 5, "context_length": 7}
    assert provider.calls == [("Context:\nab\n\ncde\n\nQuestion: why?\n\nAnswer:", {"model": "m1"})]
    plain = pipeline_module.DefaultRAGPipeline(None, Provider("text"))
    assert await plain.generate("q") == "text"
    assert plain._provider.calls[0][0] == "Context:\n\n\nQuestion: q\n\nAnswer:"
    assert await pipeline_module.DefaultRAGPipeline(None, "no complete").generate("q") == "no complete"


async def test_pipeline_ingest_shapes(pipeline_module):
    docs = [Document(id="1", content="a"), Document(id="2", content="b")]
    P = pipeline_module.DefaultRAGPipeline
    assert await P(Knowledge(ingest=5)).ingest(docs) == IngestResult(documents_added=2)
    counted = SimpleNamespace(documents_added=1, documents_failed=1)
    assert await P(Knowledge(ingest=counted)).ingest(docs) == IngestResult(documents_added=1, documents_failed=1)
    assert await P(Knowledge(error=RuntimeError("m"))).ingest(docs) == IngestResult(
        documents_added=0, documents_failed=2, errors=["m"])
    half = SimpleNamespace(documents_added=1)
    failed = await P(Knowledge(ingest=half)).ingest(docs)
    assert failed.documents_failed == 2 and failed.documents_added == 0 and "documents_failed" in failed.errors[0]


async def test_pipeline_overrides_are_used_by_query(pipeline_module):
    class Mine(pipeline_module.DefaultRAGPipeline):
        async def retrieve(self, query, top_k=5, sources=None):
            return [RetrievalResult(content="own", score=1.0)]

    result = await Mine(None, Provider("ok")).query("q")
    assert result.sources[0].content == "own" and result.metadata["context_length"] == 3
