"""Plugin permissions: the engine's PermissionPolicy, the access checks `check_network_host` and `check_secret_access` (decisions as PermissionDecision records, never errors), and SecretStore.

Hosts and host patterns are compared case-insensitively, without a trailing dot; a pattern that names a port covers only a host given with that port."""
import enum
from typing import Any, Self

from quarlo.plugins.manifest import PluginPermissions

__all__ = [
    "SecurityMode",
    "PermissionPolicy",
    "PermissionDecision",
    "check_network_host",
    "check_secret_access",
    "SecretStore",
]

class SecurityMode(str, enum.Enum):
    """How strictly a host treats plugins."""
    def __new__(cls, value: object) -> Self: ...
    PERMISSIVE = "permissive"
    STRICT = "strict"
    SANDBOX = "sandbox"

class PermissionPolicy:
    """The engine's permission policy for plugins; built from keywords (unknown ones ignored), every field has a default. Empty lists put no limit."""
    mode: SecurityMode
    allow_network: bool
    allow_filesystem: str
    allow_subprocess: bool
    allow_inter_plugin: bool
    allowed_hosts: list[str]
    allowed_secrets: list[str]
    allowed_databases: list[str]
    overrides: dict[str, dict[str, Any]]
    def __init__(self, **kwargs: Any) -> None: ...

class PermissionDecision:
    """The verdict of an access check."""
    allowed: bool
    reason: str
    action: str
    resource: str
    def __init__(self, allowed: bool, reason: str = ..., action: str = ..., resource: str = ...) -> None: ...

def check_network_host(perms: PluginPermissions, policy: PermissionPolicy, host: str) -> PermissionDecision:
    """May the plugin that declared `perms` reach `host` under `policy`?"""
def check_secret_access(perms: PluginPermissions, policy: PermissionPolicy, secret_name: str) -> PermissionDecision:
    """May the plugin that declared `perms` use the secret `secret_name` under `policy`?"""
def _match_host(pattern: str, host: str) -> bool: ...
def _fnmatchcase(name: str, pattern: str) -> bool: ...

class SecretStore:
    """Named secret values for plugins, in memory, in order of first storing. It applies no access rule: ask check_secret_access."""
    def __init__(self) -> None: ...
    def set(self, name: str, value: str) -> None:
        """Stores `value` under `name`, replacing an earlier value."""
    def get(self, name: str) -> str | None:
        """The value stored under `name`, or None."""
    def list_names(self) -> list[str]:
        """A new list of the stored names, in order."""
    def load_from_env(self, prefix: str = ...) -> None:
        """Copies the environment variables whose names begin with `prefix`, under their full names; an empty prefix is refused with ValueError, since it would copy every credential of the process."""
    def delete(self, name: str) -> bool:
        """Removes `name`; True when it was stored."""
    @property
    def _secrets(self) -> dict[str, str]: ...
