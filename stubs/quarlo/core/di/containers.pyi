"""Declarative provider groups of the dependency-injection library, their batch overrides and wiring."""
from collections.abc import Callable, Iterable
from typing import Any, ClassVar, TypeVar

from quarlo.core.di.providers import Provider

__all__ = ["DeclarativeContainer", "ProvidersOverridingContext", "Provide", "inject"]

_F = TypeVar("_F", bound=Callable[..., Any])

class ProvidersOverridingContext:
    """What override_providers returns: the group and the providers it overrode, in order. Used as a
    context manager, it removes those overrides on exit."""
    def __init__(self, container: Any, overridden_providers: Iterable[Provider[Any]]) -> None: ...
    @property
    def container(self) -> Any:
        """The group whose providers were overridden; what `with` binds."""
    @property
    def overridden_providers(self) -> tuple[Provider[Any], ...]:
        """The providers overridden, in argument order."""
    def __enter__(self) -> Any: ...
    def __exit__(self, *args: Any) -> bool: ...

class DeclarativeContainer:
    """Base of declarative provider groups: a subclass's provider attributes are its members. Each instance
    holds its own copies of them (nested groups included), built on first call."""
    cls_providers: ClassVar[dict[str, Provider[Any]]]
    providers: dict[str, Provider[Any]]
    dependencies: ClassVar[dict[str, Provider[Any]]]
    def __init__(self, **kwargs: Any) -> None: ...
    def override(self, overriding: Any) -> None:
        """Overrides each member whose name the overriding group also declares with that group's provider;
        other names are dropped without error."""
    @property
    def overridden(self) -> tuple[Any, ...]:
        """The groups laid over this one, oldest first."""
    def reset_last_overriding(self) -> None:
        """Undoes the latest `override`."""
    def override_providers(self, **kwargs: Any) -> ProvidersOverridingContext:
        """Overrides each named member with the given provider (or value), in argument order; returns a
        ProvidersOverridingContext over this group and the providers overridden."""
    def check_dependencies(self) -> None:
        """Raises RuntimeError naming every Dependency slot, here or in a nested group, that nothing binds."""
    def wire(self, modules: Iterable[Any] | None = None, packages: Iterable[Any] | None = None) -> None:
        """Wires the functions made by `inject` in `modules` and in every module of `packages` (objects or
        dotted names) to this group: a parameter whose default is Provide[...] then receives that member's
        product when the caller leaves it out."""
    def unwire(self) -> None:
        """Releases the functions this group wired: their markers stay unfilled again."""

class Provide:
    """A parameter default naming the member to inject: Provide["memory.runtime"]
    or Provide[Group.member]."""
    def __init__(self, target: Any) -> None: ...
    @property
    def target(self) -> Any:
        """What to inject: a dotted member path of the wired group ("memory.runtime") or a provider."""
    def __class_getitem__(cls, target: Any) -> Provide: ...

def inject(function: _F) -> _F:
    """Decorator: the function's parameters whose default is Provide[...] receive the product of that
    member of the group wired to the function's module (unless the caller passes them)."""
