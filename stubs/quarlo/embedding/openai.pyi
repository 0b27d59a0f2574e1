"""Embeddings through an OpenAI-compatible embeddings service, an injected provider or a function."""
from typing import Any, Awaitable, Callable, List, Optional

EmbedCallable = Callable[[str], Awaitable[List[float]]]

class OpenAIEmbedding:
    """Embeds through `embed_fn` if given, else an injected `provider` (its `embed`, and `embed_many` for batches when it has one defined beside its `embed`), else an OpenAICompatibleProvider built for `model` at `base_url` with `api_key`."""
    def __init__(self, api_key: str = "", model: str = "text-embedding-3-small", dimensions: int = 1536,
                 base_url: Optional[str] = None, *, provider: Optional[Any] = None,
                 embed_fn: Optional[EmbedCallable] = None) -> None: ...
    @property
    def dimensions(self) -> int:
        """The declared vector width (not checked against the service's vectors)."""
    @property
    def needs_corpus_fit(self) -> bool:
        """False: no corpus fit is needed."""
    @property
    def is_fitted(self) -> bool:
        """True: always ready."""
    async def embed(self, text: str) -> List[float]:
        """The vector of one text, as the embedding operation returns it."""
    async def batch(self, texts: List[str]) -> List[List[float]]:
        """One vector per text: one many-texts call when available, else one call per text in order."""

__all__ = ["OpenAIEmbedding"]
