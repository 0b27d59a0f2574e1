"""RAG query expansion: QueryExpander, MultiQueryExpander, HyDEExpander and StepBackExpander."""
import abc
import logging
import re
from typing import Any

_MULTI_PROMPT: str
_HYDE_PROMPT: str
_STEPBACK_PROMPT: str
_PREFIX_RE: re.Pattern[str]
logger: logging.Logger

class QueryExpander(abc.ABC):
    """Derives extra search queries from a question."""
    @abc.abstractmethod
    async def expand(self, query: str) -> list[str]:
        """The new queries (never the question itself), possibly none."""

class MultiQueryExpander(QueryExpander):
    """Up to num_queries alternative phrasings of the question."""
    def __init__(self, provider: Any, *, num_queries: int = 3) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _num_queries(self) -> int: ...
    async def expand(self, query: str) -> list[str]:
        """Distinct rephrasings, one per reply line with one list marker removed, at most num_queries; [] when
        num_queries <= 0 (no call) or the call fails (logged)."""

class HyDEExpander(QueryExpander):
    """One hypothetical passage that would answer the question."""
    def __init__(self, provider: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    async def expand(self, query: str) -> list[str]:
        """The trimmed passage, unless it is empty or the question itself; [] when the call fails."""

class StepBackExpander(QueryExpander):
    """One more general question that gives background."""
    def __init__(self, provider: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    async def expand(self, query: str) -> list[str]:
        """The first non-blank reply line, unless it is the question itself; [] when the call fails."""
