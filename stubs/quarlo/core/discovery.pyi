"""Package discovery: load an application's modules and collect what their decorators declared."""
from typing import Any

from quarlo.core.container import Container

__all__ = ["scan_package", "scan_and_register"]

def scan_package(package_name: str) -> dict[str, dict[Any, Any]]:
    """Loads the package `package_name` and every module below it, and returns the decorator
    listings: {"services", "plugins", "middleware", "commands", "event_handlers"}. An empty
    dict when the package cannot be imported; sub-modules that fail to import are skipped."""
def scan_and_register(container: Container, *package_names: str) -> None:
    """Scans each package named and registers every declared service with `container` whose type
    name it does not hold yet."""
