"""Contradiction signals between two memory texts: an opposition when exactly one side holds a taught negation word (with similar embeddings, or three shared words), an advisory same-topic signal for similar embeddings."""
from typing import Callable, Sequence

SEM_SIM_THRESHOLD: float
_LEXICAL_MIN_SHARED: int
NEGATIONS: tuple[str, ...]

class ContradictionSignal:
    """The graded verdict on two memory texts: confidence, reason, method ("embedding", "embedding_topical", "lexical"), shared words and whether it asserts an opposition."""
    confidence: float
    reason: str
    method: str
    shared_words: tuple[str, ...]
    opposition: bool
    def __init__(self, confidence: float, reason: str, method: str, shared_words: tuple[str, ...],
                 opposition: bool) -> None: ...

NLIScorer = Callable[[str, str, Sequence[float], Sequence[float]], ContradictionSignal | None]

def set_nli_scorer(scorer: NLIScorer | None) -> None:
    """Installs the inference hook (content_a, content_b, embedding_a, embedding_b) -> ContradictionSignal | None, consulted first when both embeddings are given; None removes it."""
def nli_scorer() -> NLIScorer | None:
    """The installed inference hook, or None."""
def set_negation_vocabulary(words: Sequence[str] | None) -> None:
    """Replaces the negation vocabulary with the lower-cased `words` (a sequence of str; None or empty clears it). A single string is refused with ValueError."""
def negation_vocabulary() -> frozenset[str]:
    """The current negation vocabulary (a frozenset)."""
def report_if_inert() -> None:
    """Warns once (again after a vocabulary was taught and cleared) that no negation vocabulary is taught."""
def cosine_similarity(a: Sequence[float], b: Sequence[float]) -> float:
    """Cosine of two vectors; 0.0 for different lengths, empty or all-zero vectors."""
def contradiction_signal(content_a: str, content_b: str, embedding_a: Sequence[float] | None = None,
                         embedding_b: Sequence[float] | None = None) -> ContradictionSignal | None:
    """The ContradictionSignal between two texts, or None."""
def _tokens(content: str) -> set[str]: ...
def _has_negation(tokens: set[str]) -> bool: ...

__all__ = ["SEM_SIM_THRESHOLD", "ContradictionSignal", "NEGATIONS", "NLIScorer", "contradiction_signal",
           "cosine_similarity", "negation_vocabulary", "nli_scorer", "report_if_inert", "set_negation_vocabulary",
           "set_nli_scorer"]
