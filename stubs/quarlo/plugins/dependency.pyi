"""Semantic versions, version constraints and the dependency graph of plugins (load order: every plugin after its dependencies, lower priority numbers first)."""
from typing import Mapping, Protocol, SupportsInt

from quarlo.plugins.errors import PluginError as PluginError

class _Manifest(Protocol):
    @property
    def name(self) -> str: ...
    @property
    def version(self) -> str: ...
    @property
    def dependencies(self) -> Mapping[str, str]: ...
    @property
    def priority(self) -> SupportsInt: ...

def parse_semver(version: str) -> tuple[int, int, int]:
    """The (major, minor, patch) triple of a version text; two components read as X.Y.0. Raises ValueError for any other count ("Invalid semver: <text>") or a component that is no decimal integer."""
def check_version_constraint(version: str, constraint: str) -> bool:
    """Whether `version` satisfies `constraint`: "*" or empty, a comma list (all pieces), ~X.Y, ^X, an operator (>=, <=, ==, >, <) with a version, or otherwise the exact same text. Raises ValueError for an unparseable version or operand."""

class CircularDependencyError(PluginError):
    """The plugins' dependencies form a cycle; `details["cycle"]` lists it, first and last name the same."""
    def __init__(self, cycle: list[str]) -> None: ...

class DependencyValidationResult:
    """The outcome of checking dependencies: `is_valid` and the problems found."""
    is_valid: bool
    errors: list[str]
    def __init__(self, is_valid: bool, errors: list[str] = ...) -> None: ...

class DependencyGraph:
    """Plugin manifests by name, in first-registration order, with dependency validation, cycle detection and the load order. Nothing is cached: every call reads the manifests afresh."""
    def __init__(self) -> None: ...
    def add_plugin(self, manifest: _Manifest) -> None:
        """Stores the manifest under its name; a manifest of a name already present replaces it in its place."""
    def validate(self) -> DependencyValidationResult:
        """Every missing dependency and unmet version constraint, in registration and declaration order."""
    def detect_cycles(self) -> list[str] | None:
        """The first dependency cycle found (first and last name equal), or None."""
    def topological_sort(self) -> list[str]:
        """Every registered plugin in load order. Raises CircularDependencyError when the dependencies form a cycle."""
    @property
    def _plugins(self) -> dict[str, _Manifest]: ...
