"""Embeddings through the Gemini API (embedContent and batchEmbedContents), with retries."""
from typing import Callable, FrozenSet, List

_RETRYABLE_STATUS: FrozenSet[int]

class GeminiEmbedding:
    """Embeds through the Gemini API: `embed` posts one text to embedContent, `batch` all texts in one batchEmbedContents request. Statuses 429, 500, 502, 503, 504 and 529 and connection failures are retried up to `max_retries` times, waiting `backoff_base` seconds and doubling. The key is sent in the x-goog-api-key header."""
    BASE_URL: str
    def __init__(self, api_key: str, model: str = "text-embedding-004", dimensions: int = 768, timeout: float = 60.0,
                 max_retries: int = 2, backoff_base: float = 0.5,
                 sleep: Callable[[float], None] = ...) -> None: ...
    @property
    def dimensions(self) -> int:
        """The declared vector width (not sent, not checked against the answers)."""
    @property
    def needs_corpus_fit(self) -> bool:
        """False: no corpus fit is needed."""
    @property
    def is_fitted(self) -> bool:
        """True: always ready."""
    async def embed(self, text: str) -> List[float]:
        """The vector of one text (the answer's embedding.values)."""
    async def batch(self, texts: List[str]) -> List[List[float]]:
        """The vectors of all texts from one request, in the answer's order; [] without a request for []."""

__all__ = ["GeminiEmbedding"]
