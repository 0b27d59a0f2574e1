from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk
from quarlo.runtime.knowledge.interfaces import CitationGenerator

class CitationGeneratorImpl(CitationGenerator):
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    def generate(self, chunk: KnowledgeChunk, format: str = "inline") -> Citation: ...

__all__ = ["CitationGeneratorImpl"]
