"""The prediction store protocol and the abandon guard type."""
import datetime
from collections.abc import Callable, Sequence
from typing import Protocol, TypeAlias, runtime_checkable

from quarlo.runtime.prediction.contracts import Evidence as Evidence
from quarlo.runtime.prediction.contracts import Prediction as Prediction
from quarlo.runtime.prediction.contracts import PredictionStatus as PredictionStatus
from quarlo.runtime.prediction.contracts import UnreadablePrediction as UnreadablePrediction

AbandonGuard: TypeAlias = Callable[[Prediction, Sequence[Evidence]], None]

@runtime_checkable
class PredictionStore(Protocol):
    """What the prediction runtime needs of a store. Structural: a store satisfies it by having these members.
    Every operation taking `tenant` works inside the one namespace resolve_tenant gives for it; each is atomic
    with respect to the store's other operations."""
    @property
    def durable(self) -> bool:
        """True when what the store holds outlives the process; the runtime bounds prediction horizons on a store that is not durable (or lacks the flag)."""
    @property
    def supports_calibration_persistence(self) -> bool:
        """Whether the store keeps calibration data."""
    async def put(self, prediction: Prediction, *, tenant: str | None = None) -> None:
        """Files the prediction under its id in the tenant's namespace."""
    async def get(self, id: str, *, tenant: str | None = None) -> Prediction | None:
        """The prediction filed under id, or None."""
    async def list_by_status(
        self, status: PredictionStatus | str | None = None, *, limit: int | None = None, tenant: str | None = None
    ) -> list[Prediction | UnreadablePrediction]:
        """Predictions by the stored abandonment mark."""
    async def abandon(
        self, id: str, *, reason: str, guard: AbandonGuard, tenant: str | None = None
    ) -> Prediction | UnreadablePrediction:
        """Withdraws the prediction under the guard's decision, atomically."""
    async def list_due(
        self, before: datetime.datetime, *, limit: int | None = None, tenant: str | None = None
    ) -> list[Prediction | UnreadablePrediction]:
        """Open predictions whose horizon has come by `before`."""
    async def append_evidence(self, id: str, evidence: Evidence, *, tenant: str | None = None) -> int:
        """Appends evidence; answers its seq."""
    async def list_evidence(
        self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None
    ) -> list[Evidence]:
        """The prediction's evidence in seq order."""
    async def namespaces(self) -> list[str]:
        """The namespaces holding at least one prediction."""
