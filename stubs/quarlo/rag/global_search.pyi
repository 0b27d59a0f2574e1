import logging
import re
from typing import Any

_NUM_RE: re.Pattern[str]
_NO_INFO: str
_MAP_PROMPT: str
_REDUCE_PROMPT: str
logger: logging.Logger

class GlobalSearchResult:
    answer: str
    communities_considered: int
    supporting: list[dict[str, Any]]
    level: int
    def __init__(self, answer: str, communities_considered: int = 0, supporting: list[dict[str, Any]] = ...,
                 level: int = 0) -> None: ...

class GlobalSearchEngine:
    def __init__(self, provider: Any, community_store: Any, *, top_n: int = 5, max_map: int = 20) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _store(self) -> Any: ...
    @property
    def _top_n(self) -> int: ...
    @property
    def _max_map(self) -> int: ...
    async def search(self, query: str, *, level: int = 2, tenant: str | None = None) -> GlobalSearchResult: ...
    async def _map_one(self, query: str, report: Any) -> tuple[str, float]: ...
    async def _reduce(self, query: str, top: list[tuple[Any, str, float]]) -> str: ...
