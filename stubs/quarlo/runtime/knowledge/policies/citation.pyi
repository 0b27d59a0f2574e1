"""Citation policy and formatting: CitationPolicy, its presets, CitationFormatter and
DefaultCitationFormatter."""
import abc
from typing import Any

class CitationPolicy:
    """Which citation form to produce and what it includes."""
    format: str
    include_metadata: bool
    max_citations: int
    collapse_per_source: bool
    deduplicate: bool
    include_url: bool
    include_accessed_date: bool
    def __init__(
        self,
        format: str = "inline",
        include_metadata: bool = True,
        max_citations: int = 10,
        collapse_per_source: bool = True,
        deduplicate: bool = True,
        include_url: bool = True,
        include_accessed_date: bool = False,
    ) -> None: ...

CITATION_POLICY_INLINE: CitationPolicy
CITATION_POLICY_FOOTNOTE: CitationPolicy
CITATION_POLICY_ACADEMIC: CitationPolicy

class CitationFormatter(abc.ABC):
    """Renders one citation as a reference text."""
    @abc.abstractmethod
    def format(self, citation: Any, policy: CitationPolicy) -> str:
        """The reference text."""

class DefaultCitationFormatter(CitationFormatter):
    """Inline "(Title, p.12)", footnote "Title, Section, p.12" and academic "(Author, Year)"
    forms; any other format value gives the inline form."""
    def __init__(self) -> None: ...
    def format(self, citation: Any, policy: CitationPolicy) -> str:
        """The citation in the policy's form."""
    def _format_inline(self, citation: Any, policy: CitationPolicy) -> str: ...
    def _format_footnote(self, citation: Any, policy: CitationPolicy) -> str: ...
    def _format_academic(self, citation: Any, policy: CitationPolicy) -> str: ...

__all__ = ["CitationPolicy", "CITATION_POLICY_INLINE", "CITATION_POLICY_FOOTNOTE", "CITATION_POLICY_ACADEMIC",
           "CitationFormatter", "DefaultCitationFormatter"]
