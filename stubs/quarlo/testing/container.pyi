"""TestContainer: a service container whose classes tests override with factories or fakes."""
from collections.abc import Callable
from typing import Any, ClassVar

from quarlo.core.container import Container
from quarlo.core.scope import Scope

class TestContainer(Container):
    """A Container for tests: `override(cls, factory)` or `fake(cls, fake_class)` puts a replacement in
    the place of a service class. Every resolution of that class, by the class, by its registered
    name or as an injected constructor parameter, then yields a new product of the replacement."""
    __test__: ClassVar[bool]
    @property
    def _overrides(self) -> dict[Any, Callable[[], Any]]: ...
    def __init__(self) -> None: ...
    def override(self, service_type: type, factory: Callable[..., Any]) -> None:  # type: ignore[override]
        """Resolves `service_type` by calling `factory()` from now on (replacing an earlier override or fake)."""
    def fake(self, service_type: type, fake_class: type) -> None:
        """Resolves `service_type` to a new `fake_class()` on every resolution from now on."""
    def resolve(self, service_type: type | str, scope: Scope | None = None, _stack: set[str] | None = None) -> Any:
        """The override's product for an overridden class (or the registered name of one); otherwise what
        the base container resolves."""
    def create_test_scope(self, name: str = "test_request") -> Scope:
        """A new scope named `name` under the container's root scope."""
