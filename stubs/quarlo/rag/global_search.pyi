"""Global search over community reports: GlobalSearchEngine and GlobalSearchResult."""
import logging
import re
from typing import Any

_NUM_RE: re.Pattern[str]
_NO_INFO: str
_MAP_PROMPT: str
_REDUCE_PROMPT: str
logger: logging.Logger

class GlobalSearchResult:
    """The answer of a global search, the number of reports mapped, the supporting communities (best first) and the level searched."""
    answer: str
    communities_considered: int
    supporting: list[dict[str, Any]]
    level: int
    def __init__(self, answer: str, communities_considered: int = 0, supporting: list[dict[str, Any]] = ...,
                 level: int = 0) -> None: ...

class GlobalSearchEngine:
    """Map-reduce over a tenant's community reports: one partial answer per report, then one merged answer."""
    def __init__(self, provider: Any, community_store: Any, *, top_n: int = 5, max_map: int = 20) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _store(self) -> Any: ...
    @property
    def _top_n(self) -> int: ...
    @property
    def _max_map(self) -> int: ...
    async def search(self, query: str, *, level: int = 2, tenant: str | None = None) -> GlobalSearchResult:
        """The merged answer over the communities of `level` (or of the deepest level when that one has
        none), with the supporting communities; the no-information answer when nothing helps."""
    async def _map_one(self, query: str, report: Any) -> tuple[str, float]: ...
    async def _reduce(self, query: str, top: list[tuple[Any, str, float]]) -> str: ...
