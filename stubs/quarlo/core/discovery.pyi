from typing import Any

from quarlo.core.container import Container

__all__ = ["scan_package", "scan_and_register"]

def scan_package(package_name: str) -> dict[str, dict[Any, Any]]: ...
def scan_and_register(container: Container, *package_names: str) -> None: ...
