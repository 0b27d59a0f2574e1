"""Detection and masking of personal data and credentials in memory text, and the masking of a record's free-text fields before it is written."""
import enum
import re
from typing import Any, TypeVar

_R = TypeVar("_R")

class PIICategory(enum.StrEnum):
    """The categories of personal data and credentials the detector finds, in its default scan order."""
    EMAIL = "email"
    PHONE = "phone"
    NIK = "nik"
    NPWP = "npwp"
    CREDIT_CARD = "credit_card"
    API_KEY = "api_key"
    BEARER_TOKEN = "bearer_token"
    JWT_TOKEN = "jwt_token"

class PIIPolicy(enum.StrEnum):
    """What a writer does with detected PII."""
    ALLOW = "allow"
    MASK = "mask"
    REJECT = "reject"
    AUDIT = "audit"

class PIIMatch:
    """One finding: its category, the matched text, its character offsets [start, end) and the category's confidence for it."""
    type: PIICategory
    value: str
    start: int
    end: int
    confidence: float
    def __init__(self, type: PIICategory, value: str, start: int, end: int, confidence: float) -> None: ...

class PIIDetector:
    """Finds personal data and credentials in text by one fixed pattern per category (compiled once per process), scores each finding, keeps the longest of overlapping findings and masks them."""
    _PATTERN_MAP: dict[PIICategory, tuple[str, Any]]
    def __init__(self, categories: list[PIICategory] | None = None) -> None: ...
    def detect(self, text: str) -> list[PIIMatch]:
        """All findings in `text` as PIIMatch, in ascending order of start: at one start the longest wins (the earlier category on a tie) and a finding that starts inside a kept one is dropped. Offsets count characters."""
    def mask(self, text: str) -> str:
        """`text` with every finding of detect replaced by "[REDACTED]" (the same object when nothing is found); a subclass's own detect gives the findings."""
    def has_pii(self, text: str) -> bool:
        """Whether any enabled pattern occurs in `text`."""

def mask_record_text(record: _R, detector: PIIDetector) -> _R:
    """Masks the record's content, metadata values (at every level of dicts and lists; keys are kept), string tags and non-empty category in place with `detector`'s mask (a subclass's own mask, or detect, is called); returns the record. The record gets new metadata and tags containers: the old ones are left as they were. Large metadata or many tags let other threads run every few values, as a Python loop would: each container is read as iterating it reads it (a dict changed in size meanwhile raises RuntimeError, a value another thread puts in a list ahead of the read is masked)."""
def _mask_tree(value: Any, detector: PIIDetector) -> Any: ...
def _email_confidence(match: str | re.Match[str]) -> float: ...
def _phone_confidence(match: str | re.Match[str]) -> float: ...
def _nik_confidence(match: str | re.Match[str]) -> float: ...
def _npwp_confidence(match: str | re.Match[str]) -> float: ...
def _credit_card_confidence(match: str | re.Match[str]) -> float: ...
def _api_key_confidence(match: str | re.Match[str]) -> float: ...
def _bearer_confidence(match: str | re.Match[str]) -> float: ...
def _jwt_confidence(match: str | re.Match[str]) -> float: ...

__all__ = ["PIICategory", "PIIDetector", "PIIMatch", "PIIPolicy", "mask_record_text"]
