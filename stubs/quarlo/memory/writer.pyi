"""The deprecated memory writer over MemoryEntry records (use the store pipeline instead)."""
from typing import Any, Protocol

from quarlo.events.emitter import EventEmitter
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.entry import MemoryEntry
from quarlo.memory.pii import PIIPolicy

class PIIDetector(Protocol):
    """What MemoryWriter needs of a PII detector: detect(text) -> list of matches (each with `type`) and
    mask(text) -> the text with its PII masked."""
    def detect(self, text: str) -> list[Any]:
        """The PII matches found in `text`, as a list in the detector's order; empty when there are none."""
    def mask(self, text: str) -> str:
        """`text` with its PII masked."""

class PIIRedactor(Protocol):
    """A redactor: redact(text) -> the redacted text."""
    def redact(self, text: str) -> str:
        """`text` with its PII redacted."""

class ValidationResult:
    """The outcome of the writer's entry checks: `valid` and the failed checks' `errors`, in check order."""
    valid: bool
    errors: list[str]
    def __init__(self, valid: bool, errors: list[str]) -> None: ...

def _validate(entry: MemoryEntry) -> ValidationResult: ...

class MemoryWriter:
    """Deprecated: checks a MemoryEntry, applies the PII policy through the detector (when one is given), stores it and reports "memory_write_started" / "memory_write_completed" / "memory_write_failed" on its own emitter (`events()`). Use quarlo.memory.pipeline.store.StorePipeline instead."""

    _DEPRECATION_WARNING: str
    def __init__(self, backend: MemoryBackend, pii_detector: PIIDetector | None = None,
                 pii_policy: PIIPolicy | str = ...) -> None: ...
    def events(self) -> EventEmitter:
        """The writer's own EventEmitter."""
    async def write(self, entry: MemoryEntry) -> MemoryEntry:
        """Checks, applies the PII policy, stores and returns the same entry. An invalid entry raises ValueError("Invalid entry: ..."); PII under the reject policy raises ValueError("Entry rejected: PII detected (N matches)"); every failure after the started event is announced as "memory_write_failed" and raised again."""

__all__ = ["MemoryWriter", "PIIDetector", "PIIRedactor", "ValidationResult"]
