"""The in-memory prediction store: per-namespace buckets in process memory."""
import datetime
from typing import ClassVar

from quarlo.runtime.prediction.contracts import Evidence, Prediction, PredictionStatus, UnreadablePrediction
from quarlo.runtime.prediction.store import AbandonGuard

class InMemoryPredictionStore:
    """The non-durable prediction store: every prediction and evidence row in process
    memory, one bucket per namespace, lost with the store object. Safe to share between
    tasks and threads; each operation runs under the store's one lock without suspending."""
    durable: ClassVar[bool]
    supports_calibration_persistence: ClassVar[bool]
    def __init__(self) -> None: ...
    async def put(self, prediction: Prediction, *, tenant: str | None = None) -> None:
        """Files the prediction under its id in the tenant's namespace, replacing one already there."""
    async def get(self, id: str, *, tenant: str | None = None) -> Prediction | None:
        """The prediction filed under id in the tenant's namespace, or None."""
    async def list_by_status(
        self, status: PredictionStatus | str | None = None, *, limit: int | None = None, tenant: str | None = None
    ) -> list[Prediction | UnreadablePrediction]:
        """Predictions by the stored abandonment mark (None: all; ABANDONED: abandoned; any other status:
        not abandoned), oldest created_at first, cut to limit."""
    async def abandon(
        self, id: str, *, reason: str, guard: AbandonGuard, tenant: str | None = None
    ) -> Prediction | UnreadablePrediction:
        """Under the lock: finds the prediction, calls guard(prediction, ledger), stamps the reason and files
        the copy; answers it. The guard's exception passes out unchanged and nothing is written."""
    async def list_due(
        self, before: datetime.datetime, *, limit: int | None = None, tenant: str | None = None
    ) -> list[Prediction | UnreadablePrediction]:
        """Open predictions whose horizon_at is at or before `before`, earliest first, after placeholders
        for horizons that cannot be compared with it; cut to limit."""
    async def append_evidence(self, id: str, evidence: Evidence, *, tenant: str | None = None) -> int:
        """Under the lock: refuses an unknown or abandoned prediction, answers the earlier seq for a
        repeated operation_id, else files a copy numbered with the namespace's next seq and answers it."""
    async def list_evidence(
        self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None
    ) -> list[Evidence]:
        """The prediction's rows in seq order, those above after_seq, then the first `limit` of them."""
    async def namespaces(self) -> list[str]:
        """The namespaces holding at least one prediction, sorted."""
