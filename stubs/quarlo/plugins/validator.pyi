"""The engine-version check of plugin manifests."""
from typing import Protocol

class _Manifest(Protocol):
    @property
    def min_version(self) -> str: ...
    @property
    def max_version(self) -> str | None: ...

class ManifestValidationResult:
    """The outcome of the engine-version check: `is_valid` and the violated bounds."""
    is_valid: bool
    errors: list[str]
    def __init__(self, is_valid: bool, errors: list[str] = ...) -> None: ...

def _parse_semver(version: str) -> tuple[int, int, int]: ...
def validate_manifest(manifest: _Manifest, version: str) -> ManifestValidationResult:
    """Checks the engine version against the manifest's inclusive `min_version` / `max_version` bounds; unparseable versions raise ValueError or IndexError."""
