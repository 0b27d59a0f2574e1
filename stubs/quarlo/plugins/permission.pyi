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
    def __new__(cls, value: object) -> Self: ...
    PERMISSIVE = "permissive"
    STRICT = "strict"
    SANDBOX = "sandbox"

class PermissionPolicy:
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
    allowed: bool
    reason: str
    action: str
    resource: str
    def __init__(self, allowed: bool, reason: str = ..., action: str = ..., resource: str = ...) -> None: ...

def check_network_host(perms: PluginPermissions, policy: PermissionPolicy, host: str) -> PermissionDecision: ...
def check_secret_access(perms: PluginPermissions, policy: PermissionPolicy, secret_name: str) -> PermissionDecision: ...
def _match_host(pattern: str, host: str) -> bool: ...
def _fnmatchcase(name: str, pattern: str) -> bool: ...

class SecretStore:
    def __init__(self) -> None: ...
    def set(self, name: str, value: str) -> None: ...
    def get(self, name: str) -> str | None: ...
    def list_names(self) -> list[str]: ...
    def load_from_env(self, prefix: str = ...) -> None: ...
    def delete(self, name: str) -> bool: ...
    @property
    def _secrets(self) -> dict[str, str]: ...
