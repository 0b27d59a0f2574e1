from typing import Any

__all__ = ["Container"]

class Container:
    _custom_services: dict[str, dict[str, Any]]
    _factories: dict[str, Any]
    def __init__(self) -> None: ...
    def register(self, service_type: type, implementation: Any, lifetime: str) -> None: ...
