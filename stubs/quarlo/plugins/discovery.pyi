import enum
import logging
from typing import Any, Iterable

logger: logging.Logger
ENTRY_POINT_GROUP: str
MANIFEST_FILENAMES: list[str]

class DiscoverySource(enum.StrEnum):
    ENTRY_POINT = "entry_point"
    FOLDER_SCAN = "folder_scan"
    PACKAGE_METADATA = "package_metadata"
    MANUAL = "manual"

SOURCE_PRIORITY: dict[DiscoverySource, int]

class DiscoveredPlugin:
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

def scan_entry_points(group: str = "quarlo.plugins") -> list[DiscoveredPlugin]: ...
def scan_folder(path: str) -> list[DiscoveredPlugin]: ...
def filter_discovered(
    plugins: list[DiscoveredPlugin], enabled: Iterable[str] | None = None, disabled: Iterable[str] | None = None
) -> list[DiscoveredPlugin]: ...

class DiscoveryManager:
    def __init__(
        self, scan_paths: list[str] | None = None, entry_points_enabled: bool = True, package_metadata_enabled: bool = False
    ) -> None: ...
    def register_manual(self, plugin: DiscoveredPlugin) -> None: ...
    def discover(self) -> list[DiscoveredPlugin]: ...
    def _merge(self, plugin: DiscoveredPlugin) -> None: ...
    def get_all(self) -> list[DiscoveredPlugin]: ...
    def clear(self) -> None: ...
    @property
    def _scan_paths(self) -> list[str]: ...
    @property
    def _entry_points_enabled(self) -> bool: ...
    @property
    def _package_metadata_enabled(self) -> bool: ...
    @property
    def _discovered(self) -> dict[str, DiscoveredPlugin]: ...
