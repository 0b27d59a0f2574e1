"""The built-in comparators and the comparator registry."""
import datetime
from collections.abc import Sequence
from typing import ClassVar, Final

from quarlo.runtime.prediction.contracts import Comparator, ComparisonOutcome, Evidence, Falsifier, Verdict, Window

_SET_SEPARATOR: Final[str]

def _parse_finite_number(text: str) -> float | None: ...

class ExactComparator:
    """CORRECT when the latest settling item's content equals the expected outcome character for character, else INCORRECT."""
    name: ClassVar[str]
    reachable_verdicts: ClassVar[tuple[Verdict, ...]]
    def __init__(self) -> None: ...
    def decide(
        self, evidence: Sequence[Evidence], falsifier: Falsifier, window: Window, now: datetime.datetime
    ) -> ComparisonOutcome:
        """The outcome of the latest settling item: UNKNOWN (no error) when nothing settles."""

class NumericComparator:
    """CORRECT when |actual - expected| <= tolerance, else INCORRECT; both carry the signed error. UNKNOWN when
    either text does not read as a finite number."""
    name: ClassVar[str]
    reachable_verdicts: ClassVar[tuple[Verdict, ...]]
    def __init__(self) -> None: ...
    def decide(
        self, evidence: Sequence[Evidence], falsifier: Falsifier, window: Window, now: datetime.datetime
    ) -> ComparisonOutcome:
        """The outcome of the latest settling item: UNKNOWN (no error) when nothing settles."""

class SetOverlapComparator:
    """Compares the '|'-separated member sets: equal is CORRECT, sharing a member PARTIAL, disjoint INCORRECT,
    an empty set UNKNOWN."""
    name: ClassVar[str]
    reachable_verdicts: ClassVar[tuple[Verdict, ...]]
    def __init__(self) -> None: ...
    def decide(
        self, evidence: Sequence[Evidence], falsifier: Falsifier, window: Window, now: datetime.datetime
    ) -> ComparisonOutcome:
        """The outcome of the latest settling item: UNKNOWN (no error) when nothing settles."""

class ComparatorRegistry:
    """Comparators by their registered name."""
    def __init__(self) -> None: ...
    @property
    def _by_name(self) -> dict[str, Comparator]: ...
    def register(self, comparator: Comparator) -> None:
        """Files the comparator under its `name`; PredictionValidationError when that name is taken."""
    def resolve(self, name: str) -> Comparator:
        """The comparator filed under `name`; PredictionValidationError listing the registered names otherwise."""
    def names(self) -> list[str]:
        """The registered names, sorted (a new list)."""

def builtin_comparators() -> ComparatorRegistry:
    """A new registry holding one ExactComparator, NumericComparator and SetOverlapComparator."""
