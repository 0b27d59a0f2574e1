"""Matching of granted permission strings against a tool's required permissions."""
from typing import Any

from quarlo.tools.contracts import ToolDescriptor

def normalize_permissions(value: Any) -> list[str]:
    """A new list of permission strings: none gives [], a string gives [it], any other iterable the string form of each item."""
def has_permission(required: str, granted: list[str]) -> bool:
    """Whether the granted list covers the required permission string."""
def missing_permissions(required: list[str], granted: list[str]) -> list[str]:
    """The required permissions, in order, that the granted list does not cover."""

class PermissionResult:
    """The outcome of a permission check."""
    granted: bool
    missing: list[str]
    reason: str
    def __init__(self, granted: bool, missing: list[str] = ..., reason: str = "") -> None: ...

class PermissionChecker:
    """Checks a tool descriptor's required permissions against a caller's grant."""
    def check(self, descriptor: ToolDescriptor, user_permissions: list[str]) -> PermissionResult:
        """A PermissionResult: granted, or the missing permissions and the reason."""
    def _has_permission(self, required: str, granted: list[str]) -> bool: ...
