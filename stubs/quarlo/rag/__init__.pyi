"""Retrieval-augmented generation: the grounding rules, and the deprecated simple pipeline served lazily.
The orchestrator and the building blocks are imported from their own modules."""
from quarlo.rag.grounding import REFUSAL_MARKER as REFUSAL_MARKER
from quarlo.rag.grounding import GroundingPolicy as GroundingPolicy
from quarlo.rag.grounding import GroundingReport as GroundingReport
from quarlo.rag.pipeline import DefaultRAGPipeline as DefaultRAGPipeline
from quarlo.rag.pipeline import RAGResult as RAGResult

__all__ = ["DefaultRAGPipeline", "RAGResult", "GroundingPolicy", "GroundingReport", "REFUSAL_MARKER"]

_LAZY_PIPELINE_ATTRS: set[str]

def __getattr__(name: str) -> object: ...
