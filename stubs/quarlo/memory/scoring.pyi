"""Memory scoring: the scoring policy, the entry time rule and the keyword, entity, concept, recency and composite scorers."""
from datetime import datetime
from typing import Any, Protocol, Sequence

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.profiles import profile_for as profile_for
from quarlo.memory.retrieval import ScoreBreakdown as ScoreBreakdown
from quarlo.memory.types import MemoryType

__all__ = ["ScoringPolicy", "KeywordScorer", "EntityScorer", "ConceptScorer", "RecencyScorer", "CompositeScorer"]

_UNSET: object

class Scorable(Protocol):
    """What a scorer reads of an entry: id, content, memory_type, created_at and importance_score."""
    @property
    def id(self) -> str:
        """The entry's id (text): the keyword scorer's key for its per-entry caches."""
    @property
    def content(self) -> str:
        """The entry's text, which the keyword, entity and concept scorers read."""
    @property
    def memory_type(self) -> MemoryType:
        """The entry's MemoryType; the composite scorer picks its type profile by it."""
    @property
    def created_at(self) -> datetime:
        """When the entry was made (a datetime); the recency scorer reads it."""
    @property
    def importance_score(self) -> float:
        """The entry's importance (a number), blended by the composite scorer."""

def _timestamp(entry: Any) -> datetime: ...

class ScoringPolicy:
    """The weights of the composite memory score. Values are stored as given: never normalised or range-checked; only the composite total is clamped."""
    entity_weight: float
    concept_weight: float
    keyword_weight: float
    recency_weight: float
    embedding_weight: float
    importance_weight: float
    def __init__(
        self, entity_weight: float = 0.3, concept_weight: float = 0.4, keyword_weight: float = 0.2,
        recency_weight: float = 0.1, embedding_weight: float = 0.0, importance_weight: float = 0.2,
    ) -> None: ...
    @classmethod
    def default(cls) -> ScoringPolicy:
        """A policy with the six default weights (0.3, 0.4, 0.2, 0.1, 0.0, 0.2)."""
    @classmethod
    def from_config(cls, config: dict[str, Any] | None = None) -> ScoringPolicy:
        """A policy from a dict of weights by field name: missing keys take their default, other keys are ignored, values are used unchanged. None or {} gives default()."""

class KeywordScorer:
    """The keyword signal: IDF-weighted share of the query's distinct words found in an entry (or BM25), with statistics fitted once per candidate list. k1 and b are numbers kept as given (unchecked: any number, NaN too)."""
    @property
    def _idf(self) -> dict[str, float] | None: ...
    @property
    def _max_idf(self) -> float: ...
    @property
    def _bm25(self) -> bool: ...
    @property
    def _k1(self) -> float: ...
    @property
    def _b(self) -> float: ...
    @property
    def _avgdl(self) -> float: ...
    @property
    def _query_text(self) -> object: ...
    @property
    def _query_tokens(self) -> list[str]: ...
    def __init__(self, bm25: bool = False, k1: float = 1.5, b: float = 0.75) -> None: ...
    def fit(self, entries: Sequence[Scorable]) -> None:
        """Fits the IDF statistics on `entries` (each content tokenised once); replaces any earlier fit and its caches whole. A long list lets other threads run every few entries, as a Python loop would: the statistics are made from the entries as iterating `entries` reads them."""
    def score(self, plan: MemoryPlan, entry: Scorable) -> float:
        """The keyword score of `entry` for plan.query: weighted overlap (or BM25) under the last fit, the plain share of query words present before any fit; 0.0 for a query without words."""
    def _plan_query_tokens(self, plan: MemoryPlan) -> list[str]: ...
    def _token_set_of(self, entry: Scorable) -> set[str]: ...
    def _tokens_of(self, entry: Scorable) -> list[str]: ...

class EntityScorer:
    """Share of the plan's entities found (case-insensitively, as substrings) in an entry."""
    def __init__(self) -> None: ...
    def score(self, plan: MemoryPlan, entry: Scorable) -> float:
        """Matched entities over all entities (duplicates counted); 0.0 for none."""

class ConceptScorer:
    """Share of the plan's concepts found (case-insensitively, as substrings) in an entry."""
    def __init__(self) -> None: ...
    def score(self, plan: MemoryPlan, entry: Scorable) -> float:
        """Matched concepts over all concepts (duplicates counted); 0.0 for none."""

class RecencyScorer:
    """exp(-age / h) of an entry's age in days, h the half-life given or max_age; 0.5 for an entry without a usable time. A zoned time is read in the host's local time, so an instant has the same age stored with its zone or as local time."""
    @property
    def _max_age(self) -> int: ...
    def __init__(self, max_age: int = 365) -> None: ...
    def score(self, plan: MemoryPlan | None, entry: Scorable, half_life_days: float | None = None) -> float:
        """The recency score in [0, 1]; a time in the future scores 1.0. half_life_days is taken whatever its value (one that is no number scores 0.5); NaN, or a time constant that is not positive, raises ValueError."""

class CompositeScorer:
    """The composite memory score: the policy's weighted keyword, entity, concept and recency signals blended with importance, times the type's retrieval boost, clamped to [0, 1]."""
    @property
    def _policy(self) -> ScoringPolicy: ...
    @property
    def _keyword_scorer(self) -> KeywordScorer: ...
    @property
    def _entity_scorer(self) -> EntityScorer: ...
    @property
    def _concept_scorer(self) -> ConceptScorer: ...
    @property
    def _recency_scorer(self) -> RecencyScorer: ...
    def __init__(self, policy: ScoringPolicy | None = None) -> None: ...
    def fit(self, plan: MemoryPlan, entries: Sequence[Scorable]) -> None:
        """Fits the keyword statistics on the candidate list (plan unused). A long list lets other threads run every few entries, as a Python loop would: the statistics are made from the entries as iterating `entries` reads them."""
    def score(self, plan: MemoryPlan, entry: Scorable) -> tuple[float, ScoreBreakdown]:
        """The pair (total, ScoreBreakdown) of `entry` for `plan`."""
    def score_many(self, plan: MemoryPlan, entries: Sequence[Scorable]) -> list[tuple[float, ScoreBreakdown]]:
        """score() of every entry, as a list of pairs in entry order, with the plan read once and one clock reading for the whole list. Strategies use it in place of score only where the class gives it at least as deep as score. A long list lets other threads run every few entries, as a Python loop over score() would: an entry is scored under the keyword statistics in place when its turn comes, so a fit on another thread meanwhile gives the entries after it scores under the new fit, and the entries are read as iterating `entries` reads them (an item another thread appends to a list meanwhile is scored, a dict changed in size raises RuntimeError)."""
