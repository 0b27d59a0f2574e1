from collections.abc import Callable
from typing import Any, ClassVar

from quarlo.core.container import Container
from quarlo.core.scope import Scope

class TestContainer(Container):
    __test__: ClassVar[bool]
    _overrides: dict[Any, Callable[[], Any]]
    def __init__(self) -> None: ...
    def override(self, service_type: type, factory: Callable[..., Any]) -> None: ...  # type: ignore[override]
    def fake(self, service_type: type, fake_class: type) -> None: ...
    def resolve(self, service_type: type | str, scope: Scope | None = None, _stack: set[str] | None = None) -> Any: ...
    def create_test_scope(self, name: str = "test_request") -> Scope: ...
