"""RAG relevance grading: GradeResult, RelevanceGrader and LLMRelevanceGrader."""
import abc
import logging
import re
from typing import Any

_NUM_RE: re.Pattern[str]
_GRADE_PROMPT: str
_MAX_REASON: int
_JUDGE_TEMPERATURE: float
_JUDGE_MAX_TOKENS: int
logger: logging.Logger

class GradeResult:
    """A relevance grade: score 0.0..1.0, whether the passages suffice, and what is missing (or a reason code)."""
    score: float
    sufficient: bool
    reason: str
    def __init__(self, score: float, sufficient: bool, reason: str) -> None: ...

class RelevanceGrader(abc.ABC):
    """Grades whether retrieved candidates suffice to answer a question."""
    @abc.abstractmethod
    async def grade(self, query: str, candidates: list[Any]) -> GradeResult:
        """The GradeResult of the candidates for the query."""

class LLMRelevanceGrader(RelevanceGrader):
    """Asks an LLM provider for a sufficiency score and a note on what is missing; fails open."""
    def __init__(self, provider: Any, *, threshold: float = 0.5) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _threshold(self) -> float: ...
    async def grade(self, query: str, candidates: list[Any]) -> GradeResult:
        """(0.0, False, 'no_candidates') for no candidates without a call; otherwise the first number of the
        reply clamped to 0..1 and the note after it; (1.0, True, 'grader_unavailable') when the call fails
        (logged) or the reply holds no number."""
