import pytest

import quarlo.runtime.knowledge as knowledge
import quarlo.runtime.knowledge.pipeline as pipeline
from quarlo.runtime.knowledge.pipeline.registry import (
    KnowledgeOperation,
    KnowledgePipeline,
    KnowledgePipelineRegistry,
    PipelineResult,
)


def test_factories_put_named_values_into_metadata():
    a, b = PipelineResult.ok(1), PipelineResult.ok(1)
    assert (a.success, a.data, a.error, a.latency_ms, a.metadata) == (True, 1, None, 0.0, {})
    assert a == b and a.metadata is not b.metadata
    r = PipelineResult.ok("d", deleted_count=3, latency_ms=12.5)
    assert r.latency_ms == 0.0 and list(r.metadata.items()) == [("deleted_count", 3), ("latency_ms", 12.5)]
    f = PipelineResult.fail("boom", data=5)
    assert (f.success, f.data, f.error, f.metadata) == (False, None, "boom", {"data": 5})
    assert PipelineResult.ok(1, metadata={"x": 1}).metadata == {"metadata": {"x": 1}}
    assert PipelineResult(True) == PipelineResult(success=True, data=None, error=None, latency_ms=0.0, metadata={})
    with pytest.raises(TypeError):
        PipelineResult.ok()


def test_operation_members_are_their_text():
    assert [m.value for m in KnowledgeOperation] == ["ingest", "update", "delete", "reindex", "search"]
    assert KnowledgeOperation.DELETE == "delete" and str(KnowledgeOperation.DELETE) == "delete"
    assert hash(KnowledgeOperation.SEARCH) == hash("search")


def test_registry_order_replacement_and_string_lookup():
    class P(KnowledgePipeline):
        async def execute(self, request):
            return PipelineResult.ok(request)

    registry = KnowledgePipelineRegistry()
    assert registry.list() == [] and registry.get("ingest") is None and not registry.has(KnowledgeOperation.INGEST)
    first, second, ingest = P(), P(), P()
    registry.register(KnowledgeOperation.DELETE, first)
    registry.register(KnowledgeOperation.INGEST, ingest)
    registry.register(KnowledgeOperation.DELETE, second)
    assert registry.get(KnowledgeOperation.DELETE) is second
    assert registry.list() == [KnowledgeOperation.DELETE, KnowledgeOperation.INGEST]
    assert registry.get("delete") is second and registry.has("delete")
    listed = registry.list()
    listed.clear()
    assert len(registry.list()) == 2

    class Incomplete(KnowledgePipeline):
        pass

    with pytest.raises(TypeError):
        Incomplete()


def test_package_surfaces():
    for name in ["IngestPipeline", "KnowledgeIngestRequest", "KnowledgeIngestResult", "KnowledgeOperation",
                 "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"]:
        assert name in pipeline.__all__ and getattr(knowledge, name) is getattr(pipeline, name)
    assert pipeline.__all__ == sorted(pipeline.__all__)
    import quarlo.runtime.knowledge.enrichment as enrichment

    for name in ["BasicEnrichmentProvider", "EnrichedChunk", "EnrichmentProvider"]:
        assert getattr(knowledge, name) is getattr(enrichment, name)
