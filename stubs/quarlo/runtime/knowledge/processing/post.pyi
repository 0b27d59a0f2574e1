"""Result post-processing: PostProcessingConfig, PostProcessor, ContentDeduplicator, OverlapTrimmer,
MetadataNormalizer, CitationNormalizer and ResultPostProcessingPipeline."""
import abc
from typing import Any

class PostProcessingConfig:
    """The switches of the built-in post-processors and the thresholds of overlap trimming; nothing is validated but a NaN max_overlap_chars (ValueError)."""
    enable_deduplication: bool
    enable_overlap_trimming: bool
    enable_metadata_normalization: bool
    enable_citation_normalization: bool
    overlap_threshold: float
    max_overlap_chars: int
    def __init__(
        self,
        enable_deduplication: bool = True,
        enable_overlap_trimming: bool = True,
        enable_metadata_normalization: bool = True,
        enable_citation_normalization: bool = True,
        overlap_threshold: float = 0.7,
        max_overlap_chars: int = 100,
    ) -> None: ...

class PostProcessor(abc.ABC):
    """Rewrites a list of retrieval candidates."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The processor's fixed name (OverlapTrimmer's is "overlap_trimming")."""
    @abc.abstractmethod
    async def process(self, candidates: list[Any], config: PostProcessingConfig) -> list[Any]:
        """The processed list."""

class ContentDeduplicator(PostProcessor):
    """Drops every candidate whose text (SHA-256 of its UTF-8 form, no normalisation) repeats an earlier one's."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The processor's name."""
    async def process(self, candidates: list[Any], config: PostProcessingConfig) -> list[Any]:
        """A new list keeping the first candidate of each distinct text; the given list itself when `enable_deduplication` is false."""
    def _extract_content(self, candidate: Any) -> str: ...

class OverlapTrimmer(PostProcessor):
    """Cuts from the start of each candidate's text what repeats the end of the text before it (difflib's gestalt ratio at decreasing seam lengths); trimmed candidates are replaced by copies, never changed in place."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The processor's name."""
    async def process(self, candidates: list[Any], config: PostProcessingConfig) -> list[Any]:
        """A new list with each candidate after the first trimmed against its predecessor's (possibly trimmed) text; the given list itself when switched off or shorter than 2. Long matching runs on a worker thread."""
    def _extract_content(self, candidate: Any) -> str: ...
    def _trim_overlap(self, text: str, previous: str, config: PostProcessingConfig) -> str: ...
    def _with_content(self, candidate: Any, new_content: str) -> Any: ...

class MetadataNormalizer(PostProcessor):
    """Rescales the candidates' scores into 0..1 (min-max; 1.0 each when all are equal) in place, and gives a chunk whose metadata is None or empty a new empty map."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The processor's name."""
    async def process(self, candidates: list[Any], config: PostProcessingConfig) -> list[Any]:
        """A new list of the same candidates, rescored in place; the given list when switched off or empty."""
    def _extract_score(self, candidate: Any) -> float: ...
    def _set_score(self, candidate: Any, score: float) -> Any: ...
    def _ensure_metadata(self, candidate: Any) -> Any: ...

class CitationNormalizer(PostProcessor):
    """Numbers the distinct citations (source id, title, chunk index) 1, 2, 3, ... in order of first appearance and writes each candidate's number into its citation's `page`, in place."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The processor's name."""
    async def process(self, candidates: list[Any], config: PostProcessingConfig) -> list[Any]:
        """A new list of the same candidates; the given list when switched off."""
    def _extract_citation(self, candidate: Any) -> Any: ...
    def _citation_key(self, citation: Any) -> str: ...
    def _set_citation_number(self, candidate: Any, number: int) -> Any: ...

class ResultPostProcessingPipeline:
    """An ordered chain of post-processors sharing one PostProcessingConfig."""
    def __init__(self, config: PostProcessingConfig | None = None) -> None: ...
    @property
    def _config(self) -> PostProcessingConfig: ...
    @property
    def _processors(self) -> list[PostProcessor]: ...
    def add_processor(self, processor: PostProcessor) -> ResultPostProcessingPipeline:
        """Appends a processor (duplicates allowed); returns the pipeline."""
    def set_default_processors(self) -> ResultPostProcessingPipeline:
        """Replaces the chain by new ContentDeduplicator, OverlapTrimmer, MetadataNormalizer and CitationNormalizer; returns the pipeline."""
    async def process(self, candidates: list[Any]) -> list[Any]:
        """Runs the chain over a copy of the list, each processor on the previous one's result, and returns the last result."""

def _sequence_match(a: str, b: str) -> tuple[tuple[int, int, int], list[tuple[int, int, int]], float]: ...

__all__ = ["CitationNormalizer", "ContentDeduplicator", "MetadataNormalizer", "OverlapTrimmer", "PostProcessingConfig",
           "PostProcessor", "ResultPostProcessingPipeline"]
