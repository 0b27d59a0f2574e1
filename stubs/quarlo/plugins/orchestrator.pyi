"""The plugin orchestrator: manifest checks, dependency checks and the load order."""
from quarlo.plugins.lifecycle import PluginHealthTracker, PluginState, PluginStateMachine
from quarlo.plugins.manifest import PluginManifest
from quarlo.plugins.permission import PermissionPolicy
from quarlo.plugins.registration import RegistrationStore

__all__ = ["PluginStatus", "PluginOrchestrator"]

class PluginStatus:
    """A plugin's lifecycle state, version and, when set aside, the reason."""
    name: str
    state: PluginState
    version: str
    error: str | None
    def __init__(self, name: str, state: PluginState, version: str = ..., error: str | None = ...) -> None: ...

class PluginOrchestrator:
    """Checks registered manifests against the engine version and their dependencies, blocks the ones that fail, and computes the load order; loads no plugin code."""
    def __init__(self, version: str, policy: PermissionPolicy | None = ...) -> None: ...
    @property
    def store(self) -> RegistrationStore:
        """The orchestrator's RegistrationStore."""
    @property
    def health(self) -> PluginHealthTracker:
        """The orchestrator's PluginHealthTracker."""
    def register_manifest(self, manifest: PluginManifest) -> None:
        """Records the manifest under its name, with a new state machine in DISCOVERED."""
    def list_manifests(self) -> list[str]:
        """The names of the registered manifests not rejected or blocked, in order."""
    def compute_load_order(self) -> list[str]:
        """Checks versions and dependencies, blocks what fails, and returns (and keeps) the load order."""
    def get_status(self, name: str) -> PluginStatus | None:
        """The plugin's status, or None for a name never registered."""
    def all_status(self) -> list[PluginStatus]:
        """A status for every registered name, in order of first registration."""
    @property
    def _version(self) -> str: ...
    @property
    def _policy(self) -> PermissionPolicy: ...
    @property
    def _store(self) -> RegistrationStore: ...
    @property
    def _health(self) -> PluginHealthTracker: ...
    @property
    def _manifests(self) -> dict[str, PluginManifest]: ...
    @property
    def _state_machines(self) -> dict[str, PluginStateMachine]: ...
    @property
    def _load_order(self) -> list[str]: ...
    @property
    def _blocked(self) -> dict[str, str]: ...
