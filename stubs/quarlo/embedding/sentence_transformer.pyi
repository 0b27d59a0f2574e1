"""Embeddings from a local sentence-embedding model (optional runtime: sentence-transformers)."""
from typing import Any, Callable, List, Optional

_ST_AVAILABLE: Optional[bool]

def _load_sentence_transformer_cls() -> Optional[type]: ...
def load_optional_model(build: Callable[..., Any], *, what: str) -> Optional[Any]:
    """Builds an optional local model with build(); a missing library gives a warning and None; any other failure gives a warning and one more build(device="cpu"), whose failure gives a warning and None. Interrupts and exit requests pass through."""

class SentenceTransformerEmbedding:
    """Embeds with a local sentence-embedding model: the injected `model`, or the model `model_name` loaded at construction when the runtime is installed. Without a model, embed raises RuntimeError saying why."""
    def __init__(self, model_name: str = "all-MiniLM-L6-v2", *, model: Optional[Any] = None,
                 dimensions: Optional[int] = None) -> None: ...
    @property
    def dimensions(self) -> int:
        """The configured dimension, else the model's own (asked at every read)."""
    @property
    def needs_corpus_fit(self) -> bool:
        """False: no corpus fit is needed."""
    @property
    def is_fitted(self) -> bool:
        """True: always ready."""
    def _require_model(self) -> Any: ...
    @staticmethod
    def _to_list(value: Any) -> List[Any]: ...
    def _encode_one(self, text: str) -> List[float]: ...
    def _encode_many(self, texts: List[str]) -> List[List[float]]: ...
    async def embed(self, text: str) -> List[float]:
        """The vector of one text, computed on a worker thread."""
    async def batch(self, texts: List[str]) -> List[List[float]]:
        """One vector per text, from one encode call on a worker thread."""

__all__ = ["SentenceTransformerEmbedding"]
