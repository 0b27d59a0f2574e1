"""Token estimation and budgets: TokenEstimator, TokenBudgetManager and ContextPackagerImpl."""
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
from quarlo.runtime.knowledge.interfaces import ContextPackager

class TokenEstimator:
    """The character estimate of tokens: max(1, characters // 4); no tokenizer."""
    def __init__(self) -> None: ...
    def estimate(self, text: str) -> int:
        """max(1, len(text) // 4): 1 for the empty text, 2 for 8 characters, 1000 for 4000."""

class TokenBudgetManager:
    """Keeps, in order, every chunk whose estimated tokens still fit the budget."""
    def __init__(self, estimator: TokenEstimator | None = None) -> None: ...
    @property
    def _estimator(self) -> TokenEstimator: ...
    def apply_budget(self, chunks: list[KnowledgeChunk], budget: int) -> tuple[list[KnowledgeChunk], int]:
        """(kept chunks, tokens used): each chunk's content is estimated once, in order; a chunk is kept when the tokens used so far plus its estimate are at most `budget`, else skipped (a later smaller one may fit)."""

class ContextPackagerImpl(ContextPackager):
    """The default context packager: token estimates and the budget walk, both with one estimator."""
    def __init__(self, estimator: TokenEstimator | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "default"."""
    @property
    def _estimator(self) -> TokenEstimator: ...
    @property
    def _budget_mgr(self) -> TokenBudgetManager: ...
    def estimate_tokens(self, text: str) -> int:
        """The estimator's estimate of `text`."""
    def package(self, chunks: list[KnowledgeChunk], budget: int) -> tuple[list[KnowledgeChunk], int]:
        """The budget manager's (kept chunks, tokens used) for `chunks` and `budget`."""

__all__ = ["ContextPackagerImpl", "TokenBudgetManager", "TokenEstimator"]
