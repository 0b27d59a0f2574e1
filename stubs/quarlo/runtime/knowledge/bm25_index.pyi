"""The BM25 keyword index of the knowledge base: tokenize, bm25_term_score, K1, B and BM25Index."""
import builtins
from collections.abc import Container, ItemsView, Iterator, KeysView, Mapping, ValuesView
from typing import Final

K1: Final[float]
B: Final[float]

def tokenize(text: str) -> list[str]:
    """The tokens of `text`: lower-cased (full Unicode mapping), then every maximal run of word characters."""
def bm25_term_score(tf: int, df: int, n_docs: int, doc_len: int, avgdl: float, k1: float = 1.5,
                    b: float = 0.75) -> float:
    """The Okapi BM25 contribution of one term to one document. ZeroDivisionError when `avgdl` is 0: callers
    score only when the index holds a token."""

class _PostingsView:
    def __getitem__(self, key: str) -> int: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
    def __contains__(self, key: object) -> bool: ...
    def get(self, key: str, default: int | None = None) -> int | None: ...
    def keys(self) -> KeysView[str]: ...
    def values(self) -> ValuesView[int]: ...
    def items(self) -> ItemsView[str, int]: ...

class BM25Index:
    """An in-memory inverted index over chunk texts, keyed by chunk id, keeping document count, document frequencies, lengths and per-source counts current on every change."""
    def __init__(self) -> None: ...
    def set(self, chunk_id: str, text: str, source_id: str | None = None) -> None:
        """Indexes `text` under `chunk_id`, replacing its earlier text (its ordinal is kept), and records its source."""
    def remove(self, chunk_id: str, *, forget_ordinal: bool = True) -> None:
        """Takes the chunk out of the index; with `forget_ordinal` also drops its ordinal. Unknown ids are no error."""
    def _remove_postings(self, chunk_id: str) -> None: ...
    def _set_source(self, chunk_id: str, source_id: str | None) -> None: ...
    @property
    def n_docs(self) -> int:
        """The number of indexed chunks."""
    @property
    def avgdl(self) -> float:
        """The average token count of the indexed chunks (0.0 when empty)."""
    @property
    def _slots(self) -> tuple[int, int]: ...
    def df(self, term: str) -> int:
        """The number of indexed chunks that contain `term` (a token as tokenize gives it)."""
    def doc_len(self, chunk_id: str) -> int:
        """The chunk's token count; 0 when it is not indexed."""
    def seq(self, chunk_id: str) -> int:
        """The chunk's ordinal (order of first indexing); 0 when it has none."""
    def postings(self, term: str) -> Mapping[str, int]:
        """The index's own map of chunk id to count for `term`: a live read-only view that follows later changes; a new empty dict when no chunk contains the term."""
    def source_ids(self) -> builtins.set[str]:
        """A new set of every source id with at least one indexed chunk."""
    def covers_corpus(self, requested_ids: Container[str]) -> bool:
        """True when the index holds a chunk, every indexed chunk has a source, and all those sources are requested."""
    def stats(self) -> dict[str, int | float]:
        """A new dict with "n_docs", "avgdl" and "total_len"."""

__all__ = ["B", "BM25Index", "K1", "bm25_term_score", "tokenize"]
