"""The default citation generator, CitationGeneratorImpl."""
from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk
from quarlo.runtime.knowledge.interfaces import CitationGenerator

class CitationGeneratorImpl(CitationGenerator):
    """The default citation generator: a new Citation holding the chunk's source id, source title and chunk index and the requested format. Stateless."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """Always "default"."""
    def generate(self, chunk: KnowledgeChunk, format: str = "inline") -> Citation:
        """A new Citation of `chunk` (source_id, source_title, chunk_index) with `format` as given; page, section, url and accessed_at stay None. The chunk is not changed."""

__all__ = ["CitationGeneratorImpl"]
