from typing import Any, Protocol

from quarlo.events.emitter import EventEmitter
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.entry import MemoryEntry
from quarlo.memory.pii import PIIPolicy

class PIIDetector(Protocol):
    def detect(self, text: str) -> list[Any]: ...
    def mask(self, text: str) -> str: ...

class PIIRedactor(Protocol):
    def redact(self, text: str) -> str: ...

class ValidationResult:
    valid: bool
    errors: list[str]
    def __init__(self, valid: bool, errors: list[str]) -> None: ...

def _validate(entry: MemoryEntry) -> ValidationResult: ...

class MemoryWriter:
    """Deprecated: use quarlo.memory.pipeline.store.StorePipeline."""

    _DEPRECATION_WARNING: str
    def __init__(self, backend: MemoryBackend, pii_detector: PIIDetector | None = None,
                 pii_policy: PIIPolicy | str = ...) -> None: ...
    def events(self) -> EventEmitter: ...
    async def write(self, entry: MemoryEntry) -> MemoryEntry: ...

__all__ = ["MemoryWriter", "PIIDetector", "PIIRedactor", "ValidationResult"]
