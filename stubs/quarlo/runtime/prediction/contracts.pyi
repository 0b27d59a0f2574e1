import datetime
import enum
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Final, TypeVar, overload

_E = TypeVar("_E", bound=enum.Enum)
_T = TypeVar("_T")

def _render(value: object) -> str: ...
@overload
def _exact_number(value: int) -> int: ...
@overload
def _exact_number(value: int | float) -> int | float: ...
def require_comparable_datetimes(**stamps: Any) -> None: ...
def require_real_finite_number(name: str, value: object, *, why: str) -> int | float: ...
def require_row_sequence(name: str, value: object) -> None: ...
def require_after_seq(name: str, value: object) -> None: ...
def require_text(name: str, value: object, *, why: str) -> None: ...
def require_hashable(name: str, value: object, *, why: str) -> None: ...
def require_storable_text(name: str, value: str, *, why: str) -> None: ...
def require_abandon_reason(name: str, value: object) -> None: ...

_ROW_ID_WHY: Final[str]

def require_row_id(name: str, value: object) -> None: ...
def require_optional_label(name: str, value: object) -> None: ...

class EvidenceGrade(enum.StrEnum):
    UNKNOWN = "unknown"
    INFERRED = "inferred"
    OBSERVED = "observed"
    CONFIRMED = "confirmed"

_GRADE_RANK: Final[Mapping[EvidenceGrade, int]]
SETTLING_RANK: Final[int]

def outranks(a: object, b: object) -> bool: ...
def settles(grade: object) -> bool: ...

class Verdict(enum.StrEnum):
    UNKNOWN = "unknown"
    CORRECT = "correct"
    PARTIAL = "partial"
    INCORRECT = "incorrect"

class PredictionStatus(enum.StrEnum):
    PENDING = "pending"
    SETTLED = "settled"
    OVERDUE = "overdue"
    ABANDONED = "abandoned"

def coerce_status(value: object) -> PredictionStatus | None: ...
def coerce_container(value: Iterable[_T]) -> tuple[_T, ...]: ...
def coerce_member(enum_cls: type[_E], value: object, *, field: str, why: str) -> _E: ...

class PredictionOrigin(enum.StrEnum):
    REASONING = "reasoning"
    SIMULATION = "simulation"
    USER = "user"

class PredictionErrorKind(enum.StrEnum):
    UNKNOWN = "unknown"
    WRONG_HYPOTHESIS = "wrong_hypothesis"
    WRONG_ASSUMPTION = "wrong_assumption"
    WRONG_EVIDENCE = "wrong_evidence"
    RIGHT_FOR_WRONG_REASON = "right_for_wrong_reason"
    HORIZON_TOO_SHORT = "horizon_too_short"
    OTHER = "other"

UNCLASSIFIED_KINDS: Final[frozenset[PredictionErrorKind]]

class ContradictionVerdict(enum.StrEnum):
    PASSED = "passed"
    OPPOSED = "opposed"
    NOT_EVALUATED = "not_evaluated"

class LessonStatus(enum.StrEnum):
    QUARANTINED = "quarantined"
    NEEDS_REVIEW = "needs_review"
    UNKNOWN = "unknown"
    VALIDATED = "validated"
    CONFIRMED = "confirmed"

class EvidenceStrength(enum.StrEnum):
    NONE = "none"
    WEAK = "weak"
    STRONG = "strong"

class CalibrationBasis(enum.StrEnum):
    NO_RUNTIME = "no_runtime"
    NO_STORE = "no_store"
    NO_MAP = "no_map"
    INSUFFICIENT_DATA = "insufficient_data"
    UNSTATED = "unstated"
    CALIBRATED = "calibrated"
    OTHER = "other"

class Comparators:
    EXACT: str
    NUMERIC: str
    SET_OVERLAP: str
    SEMANTIC: str

_NUMERIC_COMPARATORS: Final[frozenset[str]]

class Falsifier:
    @property
    def comparator(self) -> str: ...
    @property
    def expected_outcome(self) -> str: ...
    @property
    def tolerance(self) -> int | float | None: ...
    @property
    def required_source_types(self) -> tuple[str, ...]: ...
    def __init__(
        self,
        comparator: str,
        expected_outcome: str,
        tolerance: int | float | None = None,
        required_source_types: Sequence[str] = (),
    ) -> None: ...
    def __hash__(self) -> int: ...

class CalibratedPrior:
    @property
    def stated(self) -> float | None: ...
    @property
    def calibrated(self) -> float | None: ...
    @property
    def basis(self) -> CalibrationBasis: ...
    @property
    def n_settled(self) -> int: ...
    def __init__(
        self, stated: float | None, calibrated: float | None, basis: CalibrationBasis | str, n_settled: int
    ) -> None: ...
    def __hash__(self) -> int: ...

class Window:
    @property
    def opens_at(self) -> datetime.datetime: ...
    @property
    def horizon_at(self) -> datetime.datetime: ...
    def __init__(self, opens_at: datetime.datetime, horizon_at: datetime.datetime) -> None: ...
    def __hash__(self) -> int: ...

class BasisRef:
    @property
    def source_type(self) -> str: ...
    @property
    def source_id(self) -> str: ...
    def __init__(self, source_type: str, source_id: str) -> None: ...
    def __hash__(self) -> int: ...

class Evidence:
    @property
    def seq(self) -> int: ...
    @property
    def grade(self) -> EvidenceGrade: ...
    @property
    def observer(self) -> str: ...
    @property
    def source_type(self) -> str: ...
    @property
    def source_id(self) -> str: ...
    @property
    def content(self) -> str: ...
    @property
    def observed_at(self) -> datetime.datetime: ...
    @property
    def event_at(self) -> datetime.datetime: ...
    @property
    def confidence(self) -> float: ...
    @property
    def operation_id(self) -> str: ...
    @property
    def error_kind(self) -> PredictionErrorKind: ...
    def __init__(
        self,
        seq: int,
        grade: EvidenceGrade | str,
        observer: str,
        source_type: str,
        source_id: str,
        content: str,
        observed_at: datetime.datetime,
        event_at: datetime.datetime,
        confidence: float,
        operation_id: str,
        error_kind: PredictionErrorKind | str = ...,
    ) -> None: ...
    def __hash__(self) -> int: ...

class Prediction:
    @property
    def id(self) -> str: ...
    @property
    def tenant(self) -> str: ...
    @property
    def question(self) -> str: ...
    @property
    def hypothesis(self) -> str: ...
    @property
    def falsifier(self) -> Falsifier: ...
    @property
    def assumptions(self) -> tuple[str, ...]: ...
    @property
    def basis(self) -> tuple[BasisRef, ...]: ...
    @property
    def stated_confidence(self) -> float | None: ...
    @property
    def opens_at(self) -> datetime.datetime: ...
    @property
    def horizon_at(self) -> datetime.datetime: ...
    @property
    def created_at(self) -> datetime.datetime: ...
    @property
    def created_by(self) -> str: ...
    @property
    def origin(self) -> PredictionOrigin: ...
    @property
    def reference_class(self) -> str | None: ...
    @property
    def hypothesis_set(self) -> str | None: ...
    @property
    def prior_at_creation(self) -> CalibratedPrior | None: ...
    @property
    def abandoned_reason(self) -> str | None: ...
    @property
    def window(self) -> Window: ...
    def __init__(
        self,
        id: str,
        tenant: str,
        question: str,
        hypothesis: str,
        falsifier: Falsifier,
        assumptions: Sequence[str],
        basis: Sequence[BasisRef],
        stated_confidence: float | None,
        opens_at: datetime.datetime,
        horizon_at: datetime.datetime,
        created_at: datetime.datetime,
        created_by: str,
        origin: PredictionOrigin | str,
        reference_class: str | None = None,
        hypothesis_set: str | None = None,
        prior_at_creation: CalibratedPrior | None = None,
        abandoned_reason: str | None = None,
    ) -> None: ...
    def __hash__(self) -> int: ...

def stamp_abandoned(prediction: Prediction, reason: str) -> Prediction: ...
