"""The durable prediction store: one SQLite database holding every namespace's ledger."""
import datetime
from collections.abc import Mapping
from typing import Any, ClassVar, Final, TypeVar

from quarlo.runtime.prediction.contracts import (
    CalibratedPrior, Evidence, Prediction, PredictionStatus, UnreadablePrediction)
from quarlo.runtime.prediction.errors import PredictionValidationError
from quarlo.runtime.prediction.store import AbandonGuard

_T = TypeVar("_T")

_PREDICTION_FIELDS: Final[tuple[str, ...]]
_EVIDENCE_FIELDS: Final[tuple[str, ...]]
_NAMESPACE_COLUMN: Final[str]
_EVIDENCE_KEY_COLUMNS: Final[tuple[str, str]]
_CREATE_PREDICTIONS: Final[str]
_CREATE_EVIDENCE: Final[str]
_INDEX_EVIDENCE_BY_PREDICTION: Final[str]

def _encode_prediction(prediction: Prediction) -> dict[str, Any]: ...
def _decode_prediction(row: Mapping[str, Any]) -> Prediction: ...
def _decode_prior(blob: str) -> CalibratedPrior: ...
def _decode_row(row: Mapping[str, Any]) -> Prediction | UnreadablePrediction: ...
def _decode_one(row: Mapping[str, Any]) -> Prediction: ...
def _undecodable_skeleton(row: Mapping[str, Any]) -> Prediction: ...
def _encode_evidence(evidence: Evidence, *, namespace: str, prediction_id: str, seq: int) -> dict[str, Any]: ...
def _decode_evidence(row: Mapping[str, Any]) -> Evidence: ...
def _decode_evidence_row(row: Mapping[str, Any]) -> Evidence: ...
def _withdrawn_unadjudicated(id: str, withheld: BaseException) -> PredictionValidationError: ...
def _insert(table: str, values: Mapping[str, Any], *, replace: bool) -> str: ...

class SQLitePredictionStore:
    """The durable prediction store: one SQLite database (":memory:" by default), every namespace's ledger in the
    tables predictions and prediction_evidence. Each operation runs as one job on a worker thread under the
    store's lock; each write is one BEGIN IMMEDIATE transaction, atomic also against other connections to the
    file. Database failures arrive as PredictionStoreError naming the sqlite3 error kind and the path."""
    _BEGIN: ClassVar[str]
    supports_calibration_persistence: ClassVar[bool]
    def __init__(self, path: str = ":memory:") -> None: ...
    @property
    def durable(self) -> bool:
        """True exactly when the database is a file, so the predictions outlive the process; set once at construction."""
    @property
    def _path(self) -> str: ...
    async def put(self, prediction: Prediction, *, tenant: str | None = None) -> None:
        """Files the prediction under its id in the tenant's namespace (INSERT OR REPLACE); its evidence stays."""
    async def abandon(
        self, id: str, *, reason: str, guard: AbandonGuard, tenant: str | None = None
    ) -> Prediction | UnreadablePrediction:
        """In one transaction: finds the prediction, calls guard(prediction, ledger), writes the reason; answers
        the stamped prediction, or an UnreadablePrediction when it or its ledger cannot be rebuilt."""
    async def append_evidence(self, id: str, evidence: Evidence, *, tenant: str | None = None) -> int:
        """In one transaction: refuses an unknown, unreadable or abandoned prediction, answers the seq already
        carrying the operation_id, else inserts the row with the namespace's next seq and answers it."""
    async def get(self, id: str, *, tenant: str | None = None) -> Prediction | None:
        """The prediction filed under id, or None; PredictionValidationError for a row that cannot be rebuilt."""
    async def list_by_status(
        self, status: PredictionStatus | str | None = None, *, limit: int | None = None, tenant: str | None = None
    ) -> list[Prediction | UnreadablePrediction]:
        """Predictions by the stored abandonment mark, unreadable rows first, then oldest created_at first."""
    async def list_due(
        self, before: datetime.datetime, *, limit: int | None = None, tenant: str | None = None
    ) -> list[Prediction | UnreadablePrediction]:
        """Open predictions whose horizon_at is at or before `before`, after unreadable and incomparable rows."""
    async def list_evidence(
        self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None
    ) -> list[Evidence]:
        """The prediction's evidence in seq order above after_seq, then the first `limit`; refuses the whole
        read when a row cannot be rebuilt."""
    async def namespaces(self) -> list[str]:
        """The namespaces holding at least one prediction, sorted."""
    def close(self) -> None:
        """Closes the connection (a later operation opens it again); a second call does nothing."""
