"""Grounding rules of RAG answers: numbered citations, refusals, the grounding policy and report."""
import re
from typing import Any

REFUSAL_MARKER: str
_CITATION_RE: re.Pattern[str]

class GroundingPolicy:
    """Immutable settings of the grounding gate: the least groundedness score, the regenerations allowed, whether
    citations are required, the generation temperature, the query rewrites allowed and the refusal marker."""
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
    """The citations of one answer against a context of numbered chunks."""
    cited: list[int]
    invalid: list[int]
    has_citation: bool
    def __init__(self, cited: list[int], invalid: list[int], has_citation: bool) -> None: ...
    @property
    def ok(self) -> bool:
        """True when the answer cites at least one chunk and no number outside 1..chunk count."""

class GroundingReport:
    """The outcome of grounding for one answer."""
    grounded: bool | None
    refused: bool
    attempts: int
    faithfulness: float | None
    invalid_citations: list[int]
    reason: str
    def __init__(self, grounded: bool | None, refused: bool, attempts: int, faithfulness: float | None,
                 invalid_citations: list[int] = ..., reason: str = '') -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """The six fields as a mapping, in field order; absent values stay None."""

def parse_citations(text: str) -> list[int]:
    """The distinct citation numbers [n] of the text, in order of first appearance."""
def check_citations(text: str, chunk_count: int) -> CitationCheck:
    """The text's citations checked against a context of `chunk_count` chunks."""
def is_refusal(text: str, marker: str = 'INSUFFICIENT_EVIDENCE') -> bool:
    """Whether the text, trimmed, begins with the refusal marker (case-sensitive)."""
def build_retry_feedback(check: CitationCheck | None, faithfulness: float | None, policy: GroundingPolicy,
                         chunk_count: int) -> str:
    """The corrective instruction appended to the prompt of a regenerated answer."""
