"""PredictionRuntime: records predictions and evidence, answers derived views, abandons."""
import datetime
from collections.abc import Callable, Sequence
from typing import Any, Final

from quarlo.runtime.prediction.comparators import ComparatorRegistry
from quarlo.runtime.prediction.contracts import (
    BasisRef, Evidence, EvidenceGrade, Falsifier, Prediction, PredictionErrorKind, PredictionOrigin,
    PredictionStatus, PredictionView, UnreadablePrediction)

_NON_DURABLE_MAX_HORIZON: Final[datetime.timedelta]
def __dir__() -> list[str]: ...

def _local_now() -> datetime.datetime: ...

class PredictionPlan:
    """A caller's declaration of a falsifiable prediction; tested when predict() uses it."""
    def __init__(
        self,
        question: str,
        hypothesis: str,
        falsifier: Falsifier,
        horizon_at: datetime.datetime,
        created_by: str,
        stated_confidence: float | None = None,
        opens_at: datetime.datetime | None = None,
        assumptions: Sequence[str] = (),
        basis: Sequence[BasisRef] = (),
        reference_class: str | None = None,
        hypothesis_set: str | None = None,
        origin: PredictionOrigin = ...,
    ) -> None: ...
    @property
    def question(self) -> str:
        """The question asked."""
    @property
    def hypothesis(self) -> str:
        """The claim made in answer."""
    @property
    def falsifier(self) -> Falsifier:
        """The Falsifier: the comparator that judges settling evidence and the expected outcome."""
    @property
    def horizon_at(self) -> datetime.datetime:
        """When the settlement window closes; it must lie after the creation time."""
    @property
    def created_by(self) -> str:
        """Who makes the prediction (non-empty); evidence observed by the same party is self-observed."""
    @property
    def stated_confidence(self) -> float | None:
        """The maker's confidence in the claim, in [0, 1], or None when none is stated."""
    @property
    def opens_at(self) -> datetime.datetime | None:
        """When the settlement window opens; None opens it at the creation time."""
    @property
    def assumptions(self) -> Sequence[str]:
        """The assumptions the claim rests on (a sequence of texts)."""
    @property
    def basis(self) -> Sequence[BasisRef]:
        """The records the prediction stands on, BasisRef values; an empty basis is refused when predict() builds it."""
    @property
    def reference_class(self) -> str | None:
        """An opaque label grouping predictions in calibration reports, or None."""
    @property
    def hypothesis_set(self) -> str | None:
        """An opaque label naming the set of rival hypotheses the prediction belongs to, or None."""
    @property
    def origin(self) -> PredictionOrigin:
        """How the prediction was made, a PredictionOrigin (REASONING by default)."""

class PredictionRuntime:
    """The prediction ledger's entry point: records predictions and evidence in one store,
    answers reads as views derived afresh from the stored prediction, its ledger and the
    clock, and abandons unsettled predictions. Holds no lock and no mutable state.

    `clock` (no arguments, answering a datetime) gives every reading; without one the
    clock is the host's local time, naive, and so is the ledger the service container
    builds (it passes no clock). Naive and aware datetimes are never compared: on a naive
    clock a plan whose horizon_at or opens_at carries a tzinfo is refused with
    PredictionValidationError ("timezone-aware and naive datetimes cannot be compared ...").
    For aware datetimes pass an aware clock:
    PredictionRuntime(store, builtin_comparators(), clock=lambda: datetime.now(timezone.utc))."""
    def __init__(
        self,
        store: Any,
        comparators: ComparatorRegistry,
        *,
        clock: Callable[[], datetime.datetime] | None = None,
        due_default_limit: object = None,
    ) -> None: ...
    @property
    def _store(self) -> Any: ...
    @property
    def _comparators(self) -> ComparatorRegistry: ...
    @property
    def _clock(self) -> Callable[[], datetime.datetime]: ...
    @property
    def _due_default_limit(self) -> int | None: ...
    async def predict(self, plan: PredictionPlan, *, tenant: str | None = None) -> PredictionView:
        """Validates the plan, files a new prediction under the tenant's namespace and answers its view. The plan's horizon_at (and opens_at) must be naive or aware as the runtime's clock is: the default clock (and the container's ledger) is naive, so an aware horizon_at raises PredictionValidationError there; build the runtime with an aware clock to use aware datetimes."""
    async def settle(
        self, id: str, *, actual: str, observer: str, operation_id: str, event_at: datetime.datetime | None = None,
        confidence: float = 1.0, source_type: str = "application", source_id: str = "",
        error_kind: PredictionErrorKind | None = None, tenant: str | None = None,
    ) -> PredictionView:
        """Appends CONFIRMED evidence and answers the view over the whole ledger."""
    async def observe(
        self, id: str, *, actual: str, observer: str, operation_id: str, event_at: datetime.datetime | None = None,
        confidence: float = 1.0, source_type: str = "monitoring", source_id: str = "",
        error_kind: PredictionErrorKind | None = None, tenant: str | None = None,
    ) -> PredictionView:
        """Appends OBSERVED evidence and answers the view over the whole ledger."""
    async def infer(
        self, id: str, *, actual: str, observer: str, operation_id: str, event_at: datetime.datetime | None = None,
        confidence: float = 0.5, source_type: str = "model", source_id: str = "", tenant: str | None = None,
    ) -> PredictionView:
        """Appends INFERRED evidence (it never settles) and answers the view over the whole ledger."""
    async def abandon(
        self, id: str, *, reason: str, tenant: str | None = None
    ) -> PredictionView | UnreadablePrediction:
        """Withdraws an unsettled prediction (the store runs the settled-guard inside its write section); answers
        the view, or an UnreadablePrediction when it cannot be derived."""
    async def get(self, id: str, *, tenant: str | None = None) -> PredictionView:
        """The view of one prediction; PredictionNotFoundError when the namespace has no such id."""
    async def due(
        self, *, before: datetime.datetime, limit: int | None = None, tenant: str | None = None
    ) -> list[PredictionView | UnreadablePrediction]:
        """Pending and overdue views whose horizon has come by `before`, placeholders first, cut to limit (or the
        runtime's due_default_limit)."""
    async def evidence(
        self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None
    ) -> list[Evidence]:
        """The prediction's evidence ledger; PredictionNotFoundError for an unknown id."""
    async def list(
        self, *, status: PredictionStatus | str | None = None, limit: int | None = None, tenant: str | None = None
    ) -> list[PredictionView | UnreadablePrediction]:
        """Views with the given derived status (all when None), placeholders first, cut to limit."""
    def _check_falsifiable(self, plan: PredictionPlan) -> None: ...
    def _check_durability(self, plan: PredictionPlan, now: datetime.datetime) -> None: ...
    async def _require(self, id: str, *, tenant: str | None) -> Prediction: ...
    async def _append(
        self, id: str, grade: EvidenceGrade, *, actual: str, observer: str, operation_id: str,
        event_at: datetime.datetime | None, confidence: float, source_type: str, source_id: str,
        error_kind: PredictionErrorKind | None, tenant: str | None,
    ) -> PredictionView: ...
    async def _check_operation_grade(self, id: str, seq: int, grade: EvidenceGrade, *, tenant: str | None) -> None: ...
    async def _view(
        self, prediction: Prediction, *, tenant: str | None, ledger: Sequence[Evidence] | None = None
    ) -> PredictionView: ...
    async def _derive_view(
        self, prediction: Prediction, *, tenant: str | None, ledger: Sequence[Evidence] | None = None
    ) -> PredictionView: ...
