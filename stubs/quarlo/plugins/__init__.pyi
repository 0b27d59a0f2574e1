"""The plugin runtime (Plugin, PluginManager, PluginRegistry) and plugin packaging and resolution: the plugin errors, the manifest model and its parsers, semantic versions and constraints, the dependency graph and load order, the engine-version check and discovery.

Plugins are process-wide: one set of manifests, one load order and one discovery serve every tenant of the process; nothing here is kept per tenant."""
from quarlo.plugins.base import Plugin as Plugin
from quarlo.plugins.manager import PluginManager as PluginManager
from quarlo.plugins.registry import PluginRegistry as PluginRegistry
from quarlo.plugins.dependency import (
    CircularDependencyError as CircularDependencyError,
    DependencyGraph as DependencyGraph,
    DependencyValidationResult as DependencyValidationResult,
    check_version_constraint as check_version_constraint,
    parse_semver as parse_semver,
)
from quarlo.plugins.discovery import (
    DiscoveredPlugin as DiscoveredPlugin,
    DiscoveryManager as DiscoveryManager,
    DiscoverySource as DiscoverySource,
    filter_discovered as filter_discovered,
    scan_entry_points as scan_entry_points,
    scan_folder as scan_folder,
)
from quarlo.plugins.errors import (
    PluginBlockedError as PluginBlockedError,
    PluginError as PluginError,
    PluginManifestError as PluginManifestError,
    PluginNotFoundError as PluginNotFoundError,
    PluginRejectedError as PluginRejectedError,
    PluginValidationError as PluginValidationError,
)
from quarlo.plugins.manifest import (
    CapabilityType as CapabilityType,
    FilesystemAccess as FilesystemAccess,
    PluginManifest as PluginManifest,
    PluginPermissions as PluginPermissions,
    PluginPriority as PluginPriority,
)
from quarlo.plugins.parser import (
    parse_manifest_dict as parse_manifest_dict,
    parse_pyproject_manifest as parse_pyproject_manifest,
    parse_yaml_manifest as parse_yaml_manifest,
)
from quarlo.plugins.validator import (
    ManifestValidationResult as ManifestValidationResult,
    validate_manifest as validate_manifest,
)

__all__ = ["Plugin", "PluginManager", "PluginRegistry"]
