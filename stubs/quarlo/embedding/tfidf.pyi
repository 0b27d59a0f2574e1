"""The TF-IDF embedder: vocabulary and inverse document frequencies fitted over a corpus, L2-normalised vectors, and a JSON model file."""
import os
from typing import Dict, List

class TFIDFEmbedding:
    """Embeds text by TF-IDF over a vocabulary of the `dimensions` words found in the most texts of the corpus it was fitted on. Tokens are whitespace-separated pieces of at least two characters, lower-cased (Unicode full mapping); punctuation stays attached. Until fitted, the first `embed` or `batch` fits over its own input."""
    def __init__(self, dimensions: int = 128) -> None: ...
    @property
    def dimensions(self) -> int:
        """The configured vector length (and the most words the vocabulary holds)."""
    @property
    def needs_corpus_fit(self) -> bool:
        """Always True."""
    @property
    def is_fitted(self) -> bool:
        """True after fit, load, or the first embed or batch."""
    @property
    def _vocab(self) -> Dict[str, int]: ...
    @property
    def _idf(self) -> Dict[str, float]: ...
    async def fit(self, corpus: List[str]) -> None:
        """Fits the vocabulary and idf table over `corpus`, replacing the earlier tables."""
    def _tokenize(self, text: str) -> List[str]: ...
    def _tfidf_vector(self, text: str) -> List[float]: ...
    async def embed(self, text: str) -> List[float]:
        """The vector of `text` (`dimensions` floats); an unfitted embedder first fits over this text alone."""
    async def batch(self, texts: List[str]) -> List[List[float]]:
        """One vector per text, in order; an unfitted embedder first fits over `texts`."""
    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the vocabulary and idf table to `path` as JSON, through a temporary file renamed into place."""
    def load(self, path: str | os.PathLike[str]) -> None:
        """Replaces the tables with those of a file written by save() and marks the embedder fitted. A file whose vocabulary does not fit this embedder's dimensions is refused (ValueError) and nothing changes."""

__all__ = ["TFIDFEmbedding"]
