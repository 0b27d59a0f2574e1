import enum
import re
from typing import Any, TypeVar

_R = TypeVar("_R")

class PIICategory(enum.StrEnum):
    EMAIL = "email"
    PHONE = "phone"
    NIK = "nik"
    NPWP = "npwp"
    CREDIT_CARD = "credit_card"
    API_KEY = "api_key"
    BEARER_TOKEN = "bearer_token"
    JWT_TOKEN = "jwt_token"

class PIIPolicy(enum.StrEnum):
    ALLOW = "allow"
    MASK = "mask"
    REJECT = "reject"
    AUDIT = "audit"

class PIIMatch:
    """One finding with its character offsets [start, end) and confidence."""
    type: PIICategory
    value: str
    start: int
    end: int
    confidence: float
    def __init__(self, type: PIICategory, value: str, start: int, end: int, confidence: float) -> None: ...

class PIIDetector:
    """Finds, scores and masks personal data and credentials in text."""
    _PATTERN_MAP: dict[PIICategory, tuple[str, Any]]
    def __init__(self, categories: list[PIICategory] | None = None) -> None: ...
    def detect(self, text: str) -> list[PIIMatch]: ...
    def mask(self, text: str) -> str: ...
    def has_pii(self, text: str) -> bool: ...

def mask_record_text(record: _R, detector: PIIDetector) -> _R: ...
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
