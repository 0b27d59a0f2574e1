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
    score: float
    sufficient: bool
    reason: str
    def __init__(self, score: float, sufficient: bool, reason: str) -> None: ...

class RelevanceGrader(abc.ABC):
    @abc.abstractmethod
    async def grade(self, query: str, candidates: list[Any]) -> GradeResult: ...

class LLMRelevanceGrader(RelevanceGrader):
    def __init__(self, provider: Any, *, threshold: float = 0.5) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _threshold(self) -> float: ...
    async def grade(self, query: str, candidates: list[Any]) -> GradeResult: ...
