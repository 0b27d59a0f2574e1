"""The prediction ledger's vocabulary: value gates, string enumerations, grade ranks and member coercion."""
import abc
import datetime
import enum
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Final, TypeVar, overload

from quarlo.runtime.prediction.errors import PredictionError

_E = TypeVar("_E", bound=enum.Enum)
_T = TypeVar("_T")

def _render(value: object) -> str: ...
@overload
def _exact_number(value: int) -> int: ...
@overload
def _exact_number(value: int | float) -> int | float: ...
def require_comparable_datetimes(**stamps: Any) -> None:
    """Refuses a keyword value that is no datetime, then a mix of timezone-aware and naive datetimes."""
def require_real_finite_number(name: str, value: object, *, why: str) -> int | float:
    """Returns the exact int or float of a real finite number; refuses bools, other types, overflow and non-finite."""
def require_row_sequence(name: str, value: object) -> None:
    """Refuses a row sequence that is no int (bools refused)."""
def require_after_seq(name: str, value: object) -> None:
    """As require_row_sequence, with None passing."""
def require_text(name: str, value: object, *, why: str) -> None:
    """Refuses a value that is no str, no UTF-8 store can hold, or cannot be hashed."""
def require_hashable(name: str, value: object, *, why: str) -> None:
    """Refuses a value whose hash raises."""
def require_storable_text(name: str, value: str, *, why: str) -> None:
    """Refuses a str that UTF-8 cannot encode."""
def require_abandon_reason(name: str, value: object) -> None:
    """Refuses an abandon reason that is no str, is blank, or cannot be stored."""

_ROW_ID_WHY: Final[str]

def require_row_id(name: str, value: object) -> None:
    """require_text with the reason _ROW_ID_WHY."""
def require_optional_label(name: str, value: object) -> None:
    """Refuses a declared label that is no str, is empty, or cannot be stored or hashed."""

class EvidenceGrade(enum.StrEnum):
    """How firmly a piece of evidence was established."""
    UNKNOWN = "unknown"
    INFERRED = "inferred"
    OBSERVED = "observed"
    CONFIRMED = "confirmed"

_GRADE_RANK: Final[Mapping[EvidenceGrade, int]]
SETTLING_RANK: Final[int]

def outranks(a: object, b: object) -> bool:
    """True when grade a ranks strictly above grade b."""
def settles(grade: object) -> bool:
    """True when the grade is strong enough to settle a prediction."""

class Verdict(enum.StrEnum):
    """What a comparator concluded when it judged evidence against a falsifier."""
    UNKNOWN = "unknown"
    CORRECT = "correct"
    PARTIAL = "partial"
    INCORRECT = "incorrect"

class PredictionStatus(enum.StrEnum):
    """The derived state of a prediction."""
    PENDING = "pending"
    SETTLED = "settled"
    OVERDUE = "overdue"
    ABANDONED = "abandoned"

def coerce_status(value: object) -> PredictionStatus | None:
    """A PredictionStatus member for a member or its text, None for None; refuses anything else."""
def coerce_container(value: Iterable[_T]) -> tuple[_T, ...]:
    """The value as a tuple: a plain tuple itself, any other iterable as a new tuple of its items."""
def coerce_member(enum_cls: type[_E], value: object, *, field: str, why: str) -> _E:
    """The member of enum_cls for a member or its text value; refuses anything else."""

class PredictionOrigin(enum.StrEnum):
    """Where a prediction came from."""
    REASONING = "reasoning"
    SIMULATION = "simulation"
    USER = "user"

class PredictionErrorKind(enum.StrEnum):
    """Why a prediction went wrong, as classified on a piece of evidence."""
    UNKNOWN = "unknown"
    WRONG_HYPOTHESIS = "wrong_hypothesis"
    WRONG_ASSUMPTION = "wrong_assumption"
    WRONG_EVIDENCE = "wrong_evidence"
    RIGHT_FOR_WRONG_REASON = "right_for_wrong_reason"
    HORIZON_TOO_SHORT = "horizon_too_short"
    OTHER = "other"

UNCLASSIFIED_KINDS: Final[frozenset[PredictionErrorKind]]

class ContradictionVerdict(enum.StrEnum):
    """How a candidate lesson fared against the stored lessons."""
    PASSED = "passed"
    OPPOSED = "opposed"
    NOT_EVALUATED = "not_evaluated"

class LessonStatus(enum.StrEnum):
    """The review state of a stored lesson."""
    QUARANTINED = "quarantined"
    NEEDS_REVIEW = "needs_review"
    UNKNOWN = "unknown"
    VALIDATED = "validated"
    CONFIRMED = "confirmed"

class EvidenceStrength(enum.StrEnum):
    """How much weight contradiction evidence carries."""
    NONE = "none"
    WEAK = "weak"
    STRONG = "strong"

_WEAK_LESSON_STATUSES: Final[frozenset[LessonStatus]]
_STRONG_LESSON_STATUSES: Final[frozenset[LessonStatus]]

def lesson_evidence_strength(status: LessonStatus) -> EvidenceStrength:
    """WEAK for a quarantined, needs-review or unknown lesson, STRONG for a validated or confirmed one."""

class ContradictionSource:
    """One lesson that opposes the candidate."""
    @property
    def lesson_id(self) -> str: ...
    @property
    def status(self) -> LessonStatus: ...
    @property
    def method(self) -> str: ...
    @property
    def reason(self) -> str: ...
    @property
    def derived_from(self) -> tuple[Any, ...]: ...
    @property
    def strength(self) -> EvidenceStrength:
        """lesson_evidence_strength of the status, computed on every read."""
    def __init__(
        self, lesson_id: str, status: LessonStatus, method: str, reason: str, derived_from: tuple[Any, ...] = ()
    ) -> None: ...
    def __hash__(self) -> int: ...

class UnevaluatedLesson:
    """One lesson of the corpus the checker could not read."""
    @property
    def lesson_id(self) -> str: ...
    @property
    def status(self) -> LessonStatus: ...
    @property
    def strength(self) -> EvidenceStrength:
        """The weight the lesson would have carried."""
    def __init__(self, lesson_id: str, status: LessonStatus) -> None: ...
    def __hash__(self) -> int: ...

class ContradictionEvidence:
    """A contradiction checker's report over the lesson corpus."""
    @property
    def verdict(self) -> ContradictionVerdict: ...
    @property
    def sources(self) -> tuple[ContradictionSource, ...]: ...
    @property
    def unevaluated(self) -> tuple[UnevaluatedLesson, ...]: ...
    @property
    def strength(self) -> EvidenceStrength:
        """STRONG when a source is strong, else WEAK with sources, NONE without."""
    def __init__(
        self,
        verdict: ContradictionVerdict,
        sources: tuple[ContradictionSource, ...] = (),
        unevaluated: tuple[UnevaluatedLesson, ...] = (),
    ) -> None: ...
    def __hash__(self) -> int: ...

class CalibrationBasis(enum.StrEnum):
    """Where a calibrated confidence came from, or why there is none."""
    NO_RUNTIME = "no_runtime"
    NO_STORE = "no_store"
    NO_MAP = "no_map"
    INSUFFICIENT_DATA = "insufficient_data"
    UNSTATED = "unstated"
    CALIBRATED = "calibrated"
    OTHER = "other"

class Comparators:
    """The comparator names the system knows, as plain texts."""
    EXACT: str
    NUMERIC: str
    SET_OVERLAP: str
    SEMANTIC: str

_NUMERIC_COMPARATORS: Final[frozenset[str]]

class Falsifier:
    """What would settle a prediction and how the settling observation is judged."""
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
    """The prior known when a prediction was made, and its calibration."""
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
    """The settlement window of a prediction; both bounds inclusive."""
    @property
    def opens_at(self) -> datetime.datetime: ...
    @property
    def horizon_at(self) -> datetime.datetime: ...
    def __init__(self, opens_at: datetime.datetime, horizon_at: datetime.datetime) -> None: ...
    def __hash__(self) -> int: ...

class BasisRef:
    """One record a prediction stands on."""
    @property
    def source_type(self) -> str: ...
    @property
    def source_id(self) -> str: ...
    def __init__(self, source_type: str, source_id: str) -> None: ...
    def __hash__(self) -> int: ...

class Evidence:
    """One observation in a prediction's evidence ledger."""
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
    """One entry of the prediction ledger."""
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
    def window(self) -> Window:
        """A new Window of the prediction's opens_at and horizon_at on every read."""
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

def stamp_abandoned(prediction: Prediction, reason: str) -> Prediction:
    """The withdrawn copy of a prediction, carrying the reason as given."""

def evidence_order(
    item: Evidence,
) -> tuple[int, datetime.datetime, datetime.datetime, str, str, str, str, str, str, float, str]:
    """The total-order key of an evidence record."""
def latest_evidence(items: Iterable[Evidence]) -> Evidence:
    """The item with the greatest evidence_order key (the first of equals); ValueError when empty."""
def in_window(evidence: Iterable[Evidence], window: Window) -> list[Evidence]:
    """The records whose event_at lies in the window, both bounds inclusive, in input order."""
def usable_evidence(evidence: Iterable[Evidence], falsifier: Falsifier, window: Window) -> list[Evidence]:
    """The records in the window whose source_type the falsifier requires."""
def settling_evidence(evidence: Iterable[Evidence], falsifier: Falsifier, window: Window) -> list[Evidence]:
    """The usable records whose grade settles."""
def settlement_time(
    evidence: Iterable[Evidence], falsifier: Falsifier, window: Window
) -> datetime.datetime | None:
    """The earliest observed_at of the settling records, or None."""

class ComparisonOutcome:
    """A comparator's verdict and measured error."""
    @property
    def verdict(self) -> Verdict: ...
    @property
    def error(self) -> int | float | None: ...
    def __init__(self, verdict: Verdict, error: int | float | None = None) -> None: ...
    def __hash__(self) -> int: ...

class Comparator(abc.ABC):
    """The contract of a comparator: a name, and decide() judging evidence against a falsifier."""
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def decide(
        self, evidence: Sequence[Evidence], falsifier: Falsifier, window: Window, now: datetime.datetime
    ) -> ComparisonOutcome:
        """Judges the evidence against the falsifier over the window at `now`; a ComparisonOutcome."""

class PredictionView:
    """The derived read model of one prediction."""
    @property
    def prediction(self) -> Prediction: ...
    @property
    def status(self) -> PredictionStatus: ...
    @property
    def verdict(self) -> Verdict: ...
    @property
    def error(self) -> float | None: ...
    @property
    def error_kind(self) -> PredictionErrorKind: ...
    @property
    def calibrated_confidence(self) -> float | None: ...
    @property
    def calibration_basis(self) -> CalibrationBasis: ...
    @property
    def prior_at_creation(self) -> CalibratedPrior | None: ...
    @property
    def evidence_count(self) -> int: ...
    @property
    def highest_grade(self) -> EvidenceGrade: ...
    @property
    def self_observed(self) -> bool: ...
    @property
    def unusable_evidence_count(self) -> int: ...
    @property
    def settled_at(self) -> datetime.datetime | None: ...
    @property
    def metadata(self) -> dict[str, Any]: ...
    def __init__(
        self,
        prediction: Prediction,
        status: PredictionStatus,
        verdict: Verdict,
        error: float | None,
        error_kind: PredictionErrorKind,
        calibrated_confidence: float | None,
        calibration_basis: CalibrationBasis,
        prior_at_creation: CalibratedPrior | None,
        evidence_count: int,
        highest_grade: EvidenceGrade,
        self_observed: bool,
        unusable_evidence_count: int,
        settled_at: datetime.datetime | None = None,
        metadata: dict[str, Any] = ...,
    ) -> None: ...
    def __hash__(self) -> int: ...

class UnreadablePrediction:
    """A stored prediction that cannot be read, and the error that says why."""
    @property
    def prediction(self) -> Prediction: ...
    @property
    def error(self) -> PredictionError: ...
    def __init__(self, prediction: Prediction, error: PredictionError) -> None: ...
    def __hash__(self) -> int: ...

def chronological_key(value: datetime.datetime) -> tuple[bool, datetime.datetime]:
    """(aware, value): sorts naive timestamps before aware ones without comparing the two kinds."""

_DUE_BEFORE: Final[str]

def require_due_before(value: object) -> None:
    """Refuses a due read's bound that is no datetime."""
def partition_due(
    rows: Iterable[Prediction | UnreadablePrediction], before: datetime.datetime
) -> tuple[list[Prediction], list[UnreadablePrediction]]:
    """(due predictions earliest horizon first, unreadable rows in input order)."""
def require_row_limit(name: str, limit: object, *, why: str) -> None:
    """Refuses a row limit that is not None or a non-negative int."""
def truncate_rows(rows: Sequence[_T], limit: int | None) -> list[_T]:
    """The rows with the unreadable ones first, cut to at most `limit`."""

def require_stored_member(enum_cls: type[_E], value: object, *, column: str) -> _E:
    """The member for a stored member or its text; refuses anything else, naming the column."""
def hydrate_member(enum_cls: type[_E], value: _T) -> _E | _T:
    """The member for a stored member or its text; any other value unchanged."""
def stored_field_partition(cls: type[Prediction] | type[Evidence]) -> tuple[dict[str, str], dict[str, str]]:
    """(gated field -> note, carried field -> note), fresh mappings."""
def hydrate_prediction(**row: Any) -> Prediction:
    """A Prediction from a stored row, checking only the names."""
def hydrate_prior(**row: Any) -> CalibratedPrior:
    """A CalibratedPrior from a stored row, checking only the names."""
def hydrate_evidence(**row: Any) -> Evidence:
    """An Evidence from a stored row, checking only the names."""
def rebuild_prediction(**row: Any) -> Prediction:
    """A Prediction rebuilt from a stored row through its read gates."""
def rebuild_evidence(**row: Any) -> Evidence:
    """An Evidence rebuilt from a stored row through its read gates."""
