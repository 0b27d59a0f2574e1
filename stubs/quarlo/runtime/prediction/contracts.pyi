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
    def lesson_id(self) -> str:
        """The id of the opposing lesson (non-empty)."""
    @property
    def status(self) -> LessonStatus:
        """The opposing lesson's standing, a LessonStatus."""
    @property
    def method(self) -> str:
        """How the checker found the opposition; free text, not interpreted."""
    @property
    def reason(self) -> str:
        """Why the lesson opposes the candidate; free text, not interpreted."""
    @property
    def derived_from(self) -> tuple[Any, ...]:
        """The ids of the predictions the opposing lesson was derived from (a tuple)."""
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
    def lesson_id(self) -> str:
        """The id of the lesson the checker could not read (non-empty)."""
    @property
    def status(self) -> LessonStatus:
        """That lesson's standing, a LessonStatus."""
    @property
    def strength(self) -> EvidenceStrength:
        """The weight the lesson would have carried."""
    def __init__(self, lesson_id: str, status: LessonStatus) -> None: ...
    def __hash__(self) -> int: ...

class ContradictionEvidence:
    """A contradiction checker's report over the lesson corpus."""
    @property
    def verdict(self) -> ContradictionVerdict:
        """The ContradictionVerdict over the lesson corpus: passed, opposed or not evaluated."""
    @property
    def sources(self) -> tuple[ContradictionSource, ...]:
        """The opposing lessons the verdict rests on, ContradictionSource records in the checker's order."""
    @property
    def unevaluated(self) -> tuple[UnevaluatedLesson, ...]:
        """The lessons the checker could not read, as UnevaluatedLesson records."""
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
    def comparator(self) -> str:
        """The name of the comparator that judges the settling evidence (non-empty)."""
    @property
    def expected_outcome(self) -> str:
        """The outcome predicted, as the comparator reads it (non-empty)."""
    @property
    def tolerance(self) -> int | float | None:
        """How far a numeric observation's measured error may be from zero and still match; None for none."""
    @property
    def required_source_types(self) -> tuple[str, ...]:
        """The evidence source types that may settle the prediction, as a tuple in the given order."""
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
    def stated(self) -> float | None:
        """The probability the maker stated, a float in [0, 1], or None."""
    @property
    def calibrated(self) -> float | None:
        """The base rate measured from already settled predictions, a float in [0, 1], or None."""
    @property
    def basis(self) -> CalibrationBasis:
        """The CalibrationBasis: why `calibrated` is or is not available."""
    @property
    def n_settled(self) -> int:
        """How many settled predictions the calibrated figure was measured over (an int, at least 0)."""
    def __init__(
        self, stated: float | None, calibrated: float | None, basis: CalibrationBasis | str, n_settled: int
    ) -> None: ...
    def __hash__(self) -> int: ...

class Window:
    """The settlement window of a prediction; both bounds inclusive."""
    @property
    def opens_at(self) -> datetime.datetime:
        """The first moment at which evidence can settle the prediction (inclusive)."""
    @property
    def horizon_at(self) -> datetime.datetime:
        """The last moment at which evidence can settle the prediction (inclusive)."""
    def __init__(self, opens_at: datetime.datetime, horizon_at: datetime.datetime) -> None: ...
    def __hash__(self) -> int: ...

class BasisRef:
    """One record a prediction stands on."""
    @property
    def source_type(self) -> str:
        """The kind of record the prediction stands on (non-empty)."""
    @property
    def source_id(self) -> str:
        """The id of that record (non-empty)."""
    def __init__(self, source_type: str, source_id: str) -> None: ...
    def __hash__(self) -> int: ...

class Evidence:
    """One observation in a prediction's evidence ledger."""
    @property
    def seq(self) -> int:
        """The row's place in its prediction's evidence ledger: what after_seq cursors address and evidence order sorts on first."""
    @property
    def grade(self) -> EvidenceGrade:
        """How strongly the observation bears on the prediction, an EvidenceGrade; only a settling grade can settle it."""
    @property
    def observer(self) -> str:
        """Who observed (non-empty); equal to the prediction's created_by, it marks the evidence self-observed."""
    @property
    def source_type(self) -> str:
        """The kind of source; usable only when it is one of the falsifier's required_source_types (non-empty)."""
    @property
    def source_id(self) -> str:
        """The source's id, for provenance; displayed, never parsed."""
    @property
    def content(self) -> str:
        """The observation verbatim, handed to the comparator to parse."""
    @property
    def observed_at(self) -> datetime.datetime:
        """When the observation was recorded; a settlement is dated by its earliest settling evidence."""
    @property
    def event_at(self) -> datetime.datetime:
        """The moment the observation is about, tested against the window; not after observed_at."""
    @property
    def confidence(self) -> float:
        """The observer's confidence, a float in [0, 1]; averaged by calibration."""
    @property
    def operation_id(self) -> str:
        """The de-duplication key: observations written under one operation id are one event (non-empty)."""
    @property
    def error_kind(self) -> PredictionErrorKind:
        """The PredictionErrorKind the observation carries; the prediction's error kind comes from it."""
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
    def id(self) -> str:
        """The prediction's id, its key within the tenant's namespace."""
    @property
    def tenant(self) -> str:
        """The tenant the prediction belongs to."""
    @property
    def question(self) -> str:
        """The question asked."""
    @property
    def hypothesis(self) -> str:
        """The claim made in answer."""
    @property
    def falsifier(self) -> Falsifier:
        """The Falsifier: what would settle the prediction and how the settling evidence is judged."""
    @property
    def assumptions(self) -> tuple[str, ...]:
        """The assumptions the claim rests on, a tuple of texts (may be empty)."""
    @property
    def basis(self) -> tuple[BasisRef, ...]:
        """The records the prediction stands on, a non-empty tuple of BasisRef."""
    @property
    def stated_confidence(self) -> float | None:
        """The maker's confidence in the claim, a float in [0, 1], or None when none was stated."""
    @property
    def opens_at(self) -> datetime.datetime:
        """When the settlement window opens (may be before created_at)."""
    @property
    def horizon_at(self) -> datetime.datetime:
        """When the settlement window closes: not before opens_at and strictly after created_at."""
    @property
    def created_at(self) -> datetime.datetime:
        """When the prediction was made."""
    @property
    def created_by(self) -> str:
        """Who made the prediction (non-empty); evidence observed by the same party is self-observed."""
    @property
    def origin(self) -> PredictionOrigin:
        """How the prediction was made, a PredictionOrigin."""
    @property
    def reference_class(self) -> str | None:
        """An opaque label grouping predictions in reports; None when none was declared."""
    @property
    def hypothesis_set(self) -> str | None:
        """An opaque label naming the set of rival hypotheses the prediction belongs to; None when none."""
    @property
    def prior_at_creation(self) -> CalibratedPrior | None:
        """The CalibratedPrior known when the prediction was made, or None."""
    @property
    def abandoned_reason(self) -> str | None:
        """Why the prediction was withdrawn; None while it is not abandoned."""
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
    """The item with the greatest evidence_order key (the first of equals); ValueError when empty. A long ledger lets other threads run every few records, as a Python loop would: `items` is read as iterating it reads it."""
def in_window(evidence: Iterable[Evidence], window: Window) -> list[Evidence]:
    """The records whose event_at lies in the window, both bounds inclusive, in input order. A long ledger lets other threads run every few records, as a Python loop would: `evidence` is read once, as iterating it reads it."""
def usable_evidence(evidence: Iterable[Evidence], falsifier: Falsifier, window: Window) -> list[Evidence]:
    """The records in the window whose source_type the falsifier requires. A long ledger lets other threads run every few records, as a Python loop would: `evidence` is read once, as iterating it reads it."""
def settling_evidence(evidence: Iterable[Evidence], falsifier: Falsifier, window: Window) -> list[Evidence]:
    """The usable records whose grade settles. A long ledger lets other threads run every few records, as a Python loop would: `evidence` is read once, as iterating it reads it."""
def settlement_time(
    evidence: Iterable[Evidence], falsifier: Falsifier, window: Window
) -> datetime.datetime | None:
    """The earliest observed_at of the settling records, or None."""

class ComparisonOutcome:
    """A comparator's verdict and measured error."""
    @property
    def verdict(self) -> Verdict:
        """The comparator's Verdict."""
    @property
    def error(self) -> int | float | None:
        """The measured error, whose absolute value is compared with the falsifier's tolerance; None when nothing was measured."""
    def __init__(self, verdict: Verdict, error: int | float | None = None) -> None: ...
    def __hash__(self) -> int: ...

class Comparator(abc.ABC):
    """The contract of a comparator: a name, and decide() judging evidence against a falsifier."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name a falsifier's comparator field gives."""
    @abc.abstractmethod
    def decide(
        self, evidence: Sequence[Evidence], falsifier: Falsifier, window: Window, now: datetime.datetime
    ) -> ComparisonOutcome:
        """Judges the evidence against the falsifier over the window at `now`; a ComparisonOutcome."""

class PredictionView:
    """The derived read model of one prediction."""
    @property
    def prediction(self) -> Prediction:
        """The Prediction viewed."""
    @property
    def status(self) -> PredictionStatus:
        """Its derived PredictionStatus."""
    @property
    def verdict(self) -> Verdict:
        """Its derived Verdict."""
    @property
    def error(self) -> float | None:
        """The measured error of the comparison outcome behind the verdict, or None."""
    @property
    def error_kind(self) -> PredictionErrorKind:
        """Its derived PredictionErrorKind."""
    @property
    def calibrated_confidence(self) -> float | None:
        """The calibrated confidence, or None when there is none."""
    @property
    def calibration_basis(self) -> CalibrationBasis:
        """The CalibrationBasis: why calibrated_confidence is present or absent."""
    @property
    def prior_at_creation(self) -> CalibratedPrior | None:
        """The prediction's prior at creation, copied unchanged."""
    @property
    def evidence_count(self) -> int:
        """How many evidence records the view was derived from."""
    @property
    def highest_grade(self) -> EvidenceGrade:
        """The highest EvidenceGrade among that evidence."""
    @property
    def self_observed(self) -> bool:
        """Whether evidence behind the view was observed by the prediction's own author."""
    @property
    def unusable_evidence_count(self) -> int:
        """How many evidence records could not be used: their event_at lies outside the window (before opens_at, or after horizon_at: evidence recorded after the horizon with the default event_at, now, is such evidence and settles nothing), or their source type is not a required one."""
    @property
    def settled_at(self) -> datetime.datetime | None:
        """When the prediction settled; None unless it is settled."""
    @property
    def metadata(self) -> dict[str, Any]:
        """Free annotations of the view (a new dict for each view)."""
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
    def prediction(self) -> Prediction:
        """The stored prediction as far as it could be read: the record itself, or a placeholder built from the row."""
    @property
    def error(self) -> PredictionError:
        """The typed PredictionError saying why it is unreadable."""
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
