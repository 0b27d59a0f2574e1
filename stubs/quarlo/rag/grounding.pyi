import re
from typing import Any

REFUSAL_MARKER: str
_CITATION_RE: re.Pattern[str]

class GroundingPolicy:
    faithfulness_threshold: float
    max_regenerations: int
    require_citations: bool
    generation_temperature: float | None
    max_query_rewrites: int
    refusal_marker: str
    def __init__(self, faithfulness_threshold: float = 0.7, max_regenerations: int = 2, require_citations: bool = True,
                 generation_temperature: float | None = 0.0, max_query_rewrites: int = 0,
                 refusal_marker: str = ...) -> None: ...
    def __hash__(self) -> int: ...

class CitationCheck:
    cited: list[int]
    invalid: list[int]
    has_citation: bool
    def __init__(self, cited: list[int], invalid: list[int], has_citation: bool) -> None: ...
    @property
    def ok(self) -> bool: ...

class GroundingReport:
    grounded: bool | None
    refused: bool
    attempts: int
    faithfulness: float | None
    invalid_citations: list[int]
    reason: str
    def __init__(self, grounded: bool | None, refused: bool, attempts: int, faithfulness: float | None,
                 invalid_citations: list[int] = ..., reason: str = '') -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

def parse_citations(text: str) -> list[int]: ...
def check_citations(text: str, chunk_count: int) -> CitationCheck: ...
def is_refusal(text: str, marker: str = 'INSUFFICIENT_EVIDENCE') -> bool: ...
def build_retry_feedback(check: CitationCheck | None, faithfulness: float | None, policy: GroundingPolicy,
                         chunk_count: int) -> str: ...
