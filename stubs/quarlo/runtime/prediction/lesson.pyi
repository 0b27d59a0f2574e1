"""The lesson gate and the quarantine exit: lessons written from settled predictions only on a quorum of
independent support and a contradiction check."""
import datetime
import enum
import logging
from collections.abc import Sequence
from typing import Final, TypeAlias

from quarlo.runtime.prediction.contracts import (
    ContradictionEvidence, PredictionErrorKind, PredictionView, UnreadablePrediction)

logger: logging.Logger
def __dir__() -> list[str]: ...
DEFAULT_LESSON_MIN_SUPPORT: Final[int]
QUARANTINE_RELIABILITY: Final[float]
PROMOTED_RELIABILITY: Final[float]

class LessonSubject(enum.StrEnum):
    """What a candidate lesson is drawn from."""
    ERROR = "error"
    SUCCESS = "success"

class LessonCategory(enum.StrEnum):
    """The category a lesson is recorded under."""
    PLANNING_ERROR = "planning_error"
    SUCCESS = "success"

class LessonGateReason(enum.StrEnum):
    """Why the lesson gate promoted or refused."""
    PROMOTED = "promoted"
    NO_SETTLED_SUPPORT = "no_settled_support"
    ERROR_KIND_UNCLASSIFIED = "error_kind_unclassified"
    TOO_FEW_INDEPENDENT_SUPPORTS = "too_few_independent_supports"
    CONTRADICTS_VALIDATED_LESSON = "contradicts_validated_lesson"
    CONTRADICTION_NOT_EVALUATED = "contradiction_not_evaluated"
    CONTRADICTION_VERDICT_UNRECOGNISED = "contradiction_verdict_unrecognised"

class LessonSink:
    """Writes a lesson to long-term memory; the application supplies one. record() answers the id of the record written."""
    async def record(
        self, lesson: str, category: str, tenant: str, *, derived_from: list[str] | None = None,
        source_reliability: float | None = None,
    ) -> str | None:
        """Writes the lesson and answers its record id (this declaration does nothing and answers None)."""

class ContradictionChecker:
    """Tests a lesson text against the lessons already held; the application supplies one."""
    async def check(self, candidate: str, *, tenant: str | None = None) -> ContradictionEvidence | None:
        """Answers a ContradictionEvidence (this declaration does nothing and answers None)."""

def _require_count(name: str, value: object) -> None: ...
def _require_probability(name: str, value: object) -> None: ...

class LessonCandidate:
    """A lesson an application proposes to the gate."""
    def __init__(
        self, lesson: str, tenant: str | None, subject: LessonSubject, error_kind: PredictionErrorKind | None = None
    ) -> None: ...
    @property
    def lesson(self) -> str:
        """The lesson text: checked for contradictions and, on a promotion, written by the sink."""
    @property
    def tenant(self) -> str | None:
        """The tenant whose predictions may support the lesson; None stands for the default tenant."""
    @property
    def subject(self) -> LessonSubject:
        """What the lesson is drawn from, a LessonSubject (ERROR or SUCCESS); it picks the gate's arm."""
    @property
    def error_kind(self) -> PredictionErrorKind | None:
        """For an ERROR lesson, the PredictionErrorKind its supporting predictions must carry; None for SUCCESS."""

class LessonGateResult:
    """The answer of one lesson-gate evaluation."""
    def __init__(
        self, promoted: bool, reason: LessonGateReason, supporting_ids: tuple[str, ...] = (),
        lesson_id: str | None = None, source_reliability: float | None = None, independent_support: int = 0,
        foreign_tenant_views: int = 0, unreadable_views: int = 0, contradiction: ContradictionEvidence | None = None,
    ) -> None: ...
    @property
    def promoted(self) -> bool:
        """True when the gate wrote the lesson."""
    @property
    def reason(self) -> LessonGateReason:
        """PROMOTED on a promotion, otherwise the LessonGateReason for the refusal."""
    @property
    def supporting_ids(self) -> tuple[str, ...]:
        """Ids of the settled predictions that support the lesson; on a promotion, its recorded provenance."""
    @property
    def lesson_id(self) -> str | None:
        """The id the lesson sink returned for the record it wrote; None unless promoted."""
    @property
    def source_reliability(self) -> float | None:
        """The trust score the lesson was written with (QUARANTINE_RELIABILITY); None unless promoted."""
    @property
    def independent_support(self) -> int:
        """How many independent supports the gate counted."""
    @property
    def foreign_tenant_views(self) -> int:
        """Prediction views of other tenants that were left out."""
    @property
    def unreadable_views(self) -> int:
        """Unreadable prediction rows that were left out."""
    @property
    def contradiction(self) -> ContradictionEvidence | None:
        """The contradiction checker's ContradictionEvidence, when the gate consulted it; else None."""

_Group: TypeAlias = tuple[bool, str]
_Class: TypeAlias = str | None

def _independence_group(view: PredictionView) -> _Group: ...
def _in_namespace(views: Sequence[PredictionView], namespace: str) -> list[PredictionView]: ...
def _independent_support(views: Sequence[PredictionView]) -> int: ...

class LessonPromotionReason(enum.StrEnum):
    """Why the quarantine exit promoted or refused."""
    PROMOTED = "promoted"
    NO_PROVENANCE = "no_provenance"
    FOUNDING_KIND_UNRESOLVED = "founding_kind_unresolved"
    TOO_FEW_SUBSEQUENT_SUPPORTS = "too_few_subsequent_supports"
    PROMOTION_NOT_APPLIED = "promotion_not_applied"

class QuarantinedLesson:
    """An application's description of a lesson the gate wrote."""
    def __init__(
        self, id: str, tenant: str | None, written_at: datetime.datetime, founding_prediction_ids: tuple[str, ...]
    ) -> None: ...
    @property
    def id(self) -> str:
        """The id of the lesson record in memory: the handle the caller promotes."""
    @property
    def tenant(self) -> str | None:
        """The tenant namespace the lesson belongs to; None stands for the default namespace."""
    @property
    def written_at(self) -> datetime.datetime:
        """When the lesson was written; predictions made before it do not count towards its exit."""
    @property
    def founding_prediction_ids(self) -> tuple[str, ...]:
        """Ids of the predictions the lesson was founded on, kept out of its own quorum."""

class LessonPromotionResult:
    """The quarantine exit's answer about one lesson."""
    def __init__(
        self, lesson_id: str, promoted: bool, reason: LessonPromotionReason,
        error_kind: PredictionErrorKind | None = None, supporting_ids: tuple[str, ...] = (),
        independent_support: int = 0, predates_lesson: int = 0, shares_a_founding_group: int = 0,
        foreign_tenant_views: int = 0, unreadable_views: int = 0, source_reliability: float | None = None,
    ) -> None: ...
    @property
    def lesson_id(self) -> str:
        """The id of the quarantined lesson the result is about."""
    @property
    def promoted(self) -> bool:
        """True when the lesson is to leave quarantine."""
    @property
    def reason(self) -> LessonPromotionReason:
        """PROMOTED on a promotion, otherwise the LessonPromotionReason for the refusal."""
    @property
    def error_kind(self) -> PredictionErrorKind | None:
        """The PredictionErrorKind the supporting predictions were matched on, once resolved; else None."""
    @property
    def supporting_ids(self) -> tuple[str, ...]:
        """Ids of the settled predictions that support the lesson."""
    @property
    def independent_support(self) -> int:
        """How many independent supports were counted."""
    @property
    def predates_lesson(self) -> int:
        """Matching predictions left out because they predate the lesson."""
    @property
    def shares_a_founding_group(self) -> int:
        """Matching predictions left out because they share an independence group with a founding prediction."""
    @property
    def foreign_tenant_views(self) -> int:
        """Prediction views of other tenants that were left out."""
    @property
    def unreadable_views(self) -> int:
        """Unreadable prediction rows that were left out."""
    @property
    def source_reliability(self) -> float | None:
        """On a promotion, the trust score the lesson is to carry (PROMOTED_RELIABILITY); None on a refusal."""

def evaluate_quarantine_exit(
    lesson: QuarantinedLesson, views: Sequence[PredictionView | UnreadablePrediction], *, min_support: int = 2
) -> LessonPromotionResult:
    """Whether a quarantined lesson has earned promotion: a quorum of independent predictions of its founding
    error kind, settled after it was written, sharing no independence group with a founding prediction."""

class LessonGate:
    """Writes a lesson through the sink only on a quorum of independent settled support in the
    candidate's namespace and a contradiction check; keeps no state between evaluations."""
    def __init__(self, sink: LessonSink, checker: ContradictionChecker, *, min_support: int = 2) -> None: ...
    @property
    def _sink(self) -> LessonSink: ...
    @property
    def _checker(self) -> ContradictionChecker: ...
    @property
    def _min_support(self) -> int: ...
    async def evaluate(
        self, candidate: LessonCandidate, views: Sequence[PredictionView | UnreadablePrediction]
    ) -> LessonGateResult:
        """The gate's decision over the rows: a LessonGateResult, promoted (the lesson written through the
        sink at QUARANTINE_RELIABILITY) or refused with its reason."""
