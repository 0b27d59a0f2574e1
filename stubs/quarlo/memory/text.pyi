"""Text and vector helpers of keyword and vector scoring."""
import re
from collections.abc import Iterable, Sequence
from typing import Any

__all__ = ["normalize", "tokenize", "token_overlap_score", "idf_weights", "idf_from_token_sets", "cosine_similarity",
           "vector_norm", "CosineScorer", "embed_query"]

_WORD: re.Pattern[str]

def normalize(text: str) -> str:
    """Lower-cased words separated by single spaces; punctuation and symbols dropped."""
def tokenize(text: str) -> list[str]:
    """The runs of word characters (\\w+) of the lower-cased text, repeats included."""
def token_overlap_score(query_tokens: Sequence[str], content: str) -> float:
    """Share of the query tokens (repeats counted, compared exactly) found among the tokens of `content`; 0.0 for no query tokens."""
def idf_weights(docs_tokens: Iterable[Iterable[str]]) -> dict[str, float]:
    """IDF weights over documents given as token lists (repeats within one count once)."""
def idf_from_token_sets(docs_token_sets: Iterable[Iterable[str]]) -> dict[str, float]:
    """IDF weights over documents given as token sets: ln(1 + (n - df + 0.5) / (df + 0.5)), at least 0."""
def cosine_similarity(a: Sequence[float], b: Sequence[float]) -> float:
    """Cosine similarity; 0.0 for different lengths or a zero vector."""
def vector_norm(v: Sequence[float]) -> float:
    """The Euclidean norm (compensated sum of squares); 0.0 for an empty vector."""

class CosineScorer:
    """Cosine similarity against one query vector whose length and norm are computed once. Do not change the query list after construction."""
    def __init__(self, query: Sequence[float]) -> None: ...
    @property
    def _query(self) -> Sequence[float]: ...
    @property
    def _dim(self) -> int: ...
    @property
    def _norm(self) -> float: ...
    @property
    def query_norm(self) -> float:
        """The query's norm."""
    def score(self, candidate: Sequence[float], norm: float | None = None) -> float:
        """Cosine of the query and `candidate`; `norm` is the candidate's stored norm (computed when None). 0.0 for a length mismatch or a zero norm."""
    def score_many(self, candidates: Any, norms: Sequence[float] | Any | None = None) -> list[float]:
        """score() of every candidate, as a list: `candidates` a C-contiguous float64 buffer of shape (rows, dim) or a sequence of vectors, `norms` their stored norms or None. The scoring runs with the GIL released."""

async def embed_query(embedder: Any, query: str) -> list[float]:
    """The embedder's vector for `query`, or a new empty list when the embedder still needs fitting or no usable (non-empty, non-zero, finite-norm) vector comes back."""
