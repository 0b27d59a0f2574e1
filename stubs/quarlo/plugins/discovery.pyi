"""Plugin discovery: entry points of the group "quarlo.plugins", plugin folders with manifest files and manual registration, merged by source priority. Nothing is loaded or checked here; every installed entry point and every plugin folder is reported, so callers choose what to load with filter_discovered."""
import enum
import logging
from typing import Any, Iterable

logger: logging.Logger
def __dir__() -> list[str]: ...
ENTRY_POINT_GROUP: str
MANIFEST_FILENAMES: list[str]

class DiscoverySource(enum.StrEnum):
    """Where a discovered plugin came from."""
    ENTRY_POINT = "entry_point"
    FOLDER_SCAN = "folder_scan"
    PACKAGE_METADATA = "package_metadata"
    MANUAL = "manual"

SOURCE_PRIORITY: dict[DiscoverySource, int]

class DiscoveredPlugin:
    """A plugin found by discovery: name, version, entry point, source and, for folder plugins, the manifest's path and its JSON-mode dump."""
    name: str
    version: str
    entry_point: str
    source: DiscoverySource
    manifest_path: str | None
    manifest_data: dict[str, Any]
    def __init__(
        self,
        name: str,
        version: str,
        entry_point: str,
        source: DiscoverySource,
        manifest_path: str | None = None,
        manifest_data: dict[str, Any] = ...,
    ) -> None: ...

def scan_entry_points(group: str = "quarlo.plugins") -> list[DiscoveredPlugin]:
    """Records of the installed entry points of `group` (version "0.0.0"); values without a colon are skipped with a warning, and a failing metadata query is logged and gives []."""
def scan_folder(path: str) -> list[DiscoveredPlugin]:
    """Records of the immediate subfolders of `path` that hold plugin.yaml, plugin.yml or manifest.yaml (the first that exists); malformed manifests are skipped with a warning."""
def filter_discovered(
    plugins: list[DiscoveredPlugin], enabled: Iterable[str] | None = None, disabled: Iterable[str] | None = None
) -> list[DiscoveredPlugin]:
    """The records whose names are not denied and, when `enabled` is non-empty, are allowed; input order kept."""

class DiscoveryManager:
    """Runs the entry-point and folder scans and merges their records by name: a record replaces a held one only from a stronger source (manual, entry point, folder, package metadata)."""
    def __init__(
        self, scan_paths: list[str] | None = None, entry_points_enabled: bool = True, package_metadata_enabled: bool = False
    ) -> None: ...
    def register_manual(self, plugin: DiscoveredPlugin) -> None:
        """Stores the record when its name is new or its source is stronger than the held record's; otherwise drops it."""
    def discover(self) -> list[DiscoveredPlugin]:
        """Scans entry points (when enabled) and every scan path, merges the records and returns every record held."""
    def _merge(self, plugin: DiscoveredPlugin) -> None: ...
    def get_all(self) -> list[DiscoveredPlugin]:
        """The records held, in the order their names were first stored."""
    def clear(self) -> None:
        """Forgets every record; paths and flags stay."""
    @property
    def _scan_paths(self) -> list[str]: ...
    @property
    def _entry_points_enabled(self) -> bool: ...
    @property
    def _package_metadata_enabled(self) -> bool: ...
    @property
    def _discovered(self) -> dict[str, DiscoveredPlugin]: ...
