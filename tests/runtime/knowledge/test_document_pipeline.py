"""The document processing pipeline: stage order, hand-over of values and failures."""
import pytest

import quarlo.runtime.knowledge.processing as processing
from quarlo.runtime.knowledge.processing import (
    ChunkEmbedder,
    ChunkEnricher,
    ChunkPersister,
    Document,
    DocumentChunker,
    DocumentLoader,
    DocumentProcessingPipeline,
    ProcessedChunk,
    TextCleaner,
    TextNormalizer,
)


class Loader(DocumentLoader):
    def __init__(self, *texts, log=None):
        self.texts, self.log = texts, log if log is not None else []

    async def load(self, source, config=None):
        self.log.append(("load", source, config))
        return [Document(t) for t in self.texts]


class Upper(TextNormalizer):
    async def normalize(self, document):
        return Document(document.content.upper(), document.metadata)


class Strip(TextCleaner):
    def __init__(self, fail_on=None):
        self.fail_on = fail_on

    async def clean(self, document):
        if document.content == self.fail_on:
            raise ValueError(f"cannot clean {document.content}")
        document.content = document.content.strip()
        return document


class Words(DocumentChunker):
    def __init__(self):
        self.configs = []

    async def chunk(self, document, config=None):
        self.configs.append(config)
        return [ProcessedChunk(w) for w in document.content.split()]


class Tag(ChunkEnricher):
    def __init__(self, log):
        self.log = log

    async def enrich(self, chunks):
        self.log.append(("enrich", len(chunks)))
        for c in chunks:
            c.metadata["tagged"] = True
        return chunks


class Embed(ChunkEmbedder):
    def __init__(self, log):
        self.log = log

    async def embed(self, chunks):
        self.log.append(("embed", len(chunks)))
        for c in chunks:
            c.embedding = [float(len(c.content))]
        return chunks


class Persist(ChunkPersister):
    def __init__(self, log):
        self.log = log

    async def persist(self, chunks, source_id):
        self.log.append(("persist", source_id))
        return [f"{source_id}:{c.content}" for c in chunks]


def test_exports_and_records():
    assert processing.__all__ == [
        "ChunkEmbedder", "ChunkEnricher", "ChunkPersister", "CitationNormalizer", "ContentDeduplicator", "Document",
        "DocumentChunker", "DocumentLoader", "DocumentProcessingPipeline", "MetadataNormalizer", "OverlapTrimmer",
        "PostProcessingConfig", "PostProcessor", "ProcessedChunk", "ResultPostProcessingPipeline", "TextCleaner",
        "TextNormalizer"]
    d = Document("x")
    assert (d.metadata, d.source_type, d.format) == ({}, "text", "plain") and d.metadata is not Document("x").metadata
    c = ProcessedChunk("y")
    assert (c.embedding, c.metadata, c.source_id, c.chunk_index) == ([], {}, "", 0)
    with pytest.raises(TypeError):
        DocumentLoader()


async def test_full_run_in_stage_order():
    log = []
    chunker = Words()
    p = DocumentProcessingPipeline()
    same = (p.add_loader(Loader(" a b ", "c", log=log)).add_loader(Loader("d", log=log)).add_normalizer(Upper())
            .add_normalizer(Upper()).add_cleaner(Strip()).set_chunker(chunker).add_enricher(Tag(log))
            .set_embedder(Embed(log)).set_persister(Persist(log)))
    assert same is p
    cfg = {"k": 1}
    out = await p.process("src", "sid", cfg)
    assert out == ["sid:A", "sid:B", "sid:C", "sid:D"]
    assert log == [("load", "src", cfg), ("load", "src", cfg), ("enrich", 4), ("embed", 4), ("persist", "sid")]
    assert all(c is cfg for c in chunker.configs) and len(chunker.configs) == 3


async def test_partial_pipelines():
    log = []
    assert await DocumentProcessingPipeline().process("s", "id") == []
    no_loader = DocumentProcessingPipeline().add_enricher(Tag(log)).set_embedder(Embed(log)).set_persister(Persist(log))
    assert await no_loader.process("s", "") == []
    assert log == [("enrich", 0), ("embed", 0), ("persist", "")]
    no_persister = DocumentProcessingPipeline().add_loader(Loader("a b")).set_chunker(Words())
    assert await no_persister.process("s", "id") == []
    chunker = Words()
    cleared = DocumentProcessingPipeline().add_loader(Loader("a")).set_chunker(chunker).set_chunker(None)
    cleared.set_persister(Persist(log))
    assert await cleared.process("s", "id") == [] and chunker.configs == []
    loader_log = []
    await DocumentProcessingPipeline().add_loader(Loader(log=loader_log)).add_loader(Loader(log=loader_log)).process(
        "s", "id")
    assert [entry[2] for entry in loader_log] == [None, None]


async def test_a_failing_stage_ends_the_run():
    log = []
    chunker = Words()
    p = (DocumentProcessingPipeline().add_loader(Loader("a", "bad", "c")).add_cleaner(Strip(fail_on="bad"))
         .set_chunker(chunker).set_persister(Persist(log)))
    with pytest.raises(ValueError, match="cannot clean bad"):
        await p.process("s", "id")
    assert chunker.configs == [] and log == []
