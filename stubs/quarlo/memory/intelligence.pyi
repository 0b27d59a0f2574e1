"""Heuristic importance, confidence and quality scores, classification and contradiction findings."""
from quarlo.memory.contracts import MemoryClassification, MemoryContradiction
from quarlo.memory.record import MemoryRecord

class IntelligenceEngine:
    """Rule-based judgements on a memory record: three scores from its provenance and content, its classification and its contradictions with stored records. Stateless; reads the record and changes nothing."""
    def score_importance(self, item: MemoryRecord) -> float:
        """0.5, +0.2 for source_reliability > 0.8, +0.1 for content over 50 characters, +0.1 with related_to links; at most 1.0."""
    def score_confidence(self, item: MemoryRecord) -> float:
        """0.5, +0.3 for source_reliability > 0.8 or -0.3 below 0.2; 1.0 when confirmed; -0.3 when disputed; within [0.0, 1.0]."""
    def score_quality(self, item: MemoryRecord) -> float:
        """0.5, +0.2 for content over 20 characters, +0.1 with tags, +0.1 with a category; at most 1.0."""
    def classify(self, item: MemoryRecord) -> MemoryClassification:
        """The record's own memory_type, category and tags as a MemoryClassification."""
    def detect_contradictions(self, item: MemoryRecord, existing: list[MemoryRecord]) -> list[MemoryContradiction]:
        """One MemoryContradiction per record of `existing` whose contradiction signal with `item` asserts an opposition, in the order of `existing`. Same-topic signals are dropped."""

__all__ = ["IntelligenceEngine"]
