"""Plugin manifests from a mapping, a YAML manifest file or a project file's [tool.quarlo.plugin] table. Files larger than 1 MiB are refused (code "MANIFEST_TOO_LARGE")."""
from typing import Any, Mapping

from quarlo.plugins.manifest import PluginManifest

def parse_manifest_dict(data: Mapping[str, Any]) -> PluginManifest:
    """The validated PluginManifest of a mapping; PluginManifestError "MANIFEST_VALIDATION_ERROR" listing every refused field otherwise."""
def parse_yaml_manifest(path: str) -> PluginManifest:
    """The PluginManifest of a YAML manifest file (plain data only). Raises PluginManifestError for a missing, oversized, malformed, non-mapping or invalid manifest; read and decoding errors pass unchanged."""
def parse_pyproject_manifest(path: str) -> PluginManifest:
    """The PluginManifest of a project file's [tool.quarlo.plugin] table. Raises PluginManifestError for a missing, oversized or malformed file, a missing or empty table, or an invalid manifest."""
