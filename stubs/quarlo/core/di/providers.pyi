"""Provider kinds of the dependency-injection library: Object, Singleton, Factory, Dependency, Container, Configuration and Delegate, each overridable by another provider."""
from collections.abc import Callable
from typing import Any, Generic, TypeVar

_T_co = TypeVar("_T_co", covariant=True)

__all__ = [
    "Provider",
    "Object",
    "Singleton",
    "Factory",
    "Dependency",
    "Container",
    "Configuration",
    "ConfigurationOption",
    "Delegate",
    "OverridingContext",
    "is_provider",
]

class OverridingContext:
    """What Provider.override returns: used as a context manager, it removes that override on exit."""
    def __init__(self, overridden: Provider[Any], overriding: Provider[Any]) -> None: ...
    def __enter__(self) -> Provider[Any]: ...
    def __exit__(self, *args: Any) -> bool: ...

class Provider(Generic[_T_co]):
    """Base of every provider: calling it yields its product; `override` lays another provider over it, the latest winning."""
    def __init__(self) -> None: ...
    def __call__(self, *args: Any, **kwargs: Any) -> _T_co: ...
    def override(self, provider: Any) -> OverridingContext:
        """Lays `provider` over this one (a value that is no provider is wrapped in Object); the latest override
        wins. Returns an OverridingContext that removes it again on exit."""
    def reset_last_overriding(self) -> None:
        """Removes the latest override; RuntimeError when there is none."""
    def reset_override(self) -> None:
        """Removes every override."""
    @property
    def overridden(self) -> tuple[Provider[Any], ...]:
        """The overriding providers, oldest first."""
    @property
    def last_overriding(self) -> Provider[Any] | None:
        """The overriding provider in force, or None."""
    @property
    def provider(self) -> Delegate:
        """A Delegate of this provider: injected as an input, it passes this provider itself, not its product."""
    def __deepcopy__(self, memo: Any) -> Provider[_T_co]: ...

class Object(Provider[_T_co]):
    """Provides one given value."""
    def __init__(self, provides: _T_co) -> None: ...
    @property
    def provides(self) -> _T_co:
        """The value provided."""

class Singleton(Provider[_T_co]):
    """Builds its product on the first call, with the inputs resolved then, and returns that same object afterwards."""
    def __init__(self, provides: Callable[..., _T_co], *args: Any, **kwargs: Any) -> None: ...
    @property
    def provides(self) -> Callable[..., _T_co]:
        """The callable that builds the product."""
    @property
    def args(self) -> tuple[Any, ...]:
        """The positional inputs."""
    @property
    def kwargs(self) -> dict[str, Any]:
        """The keyword inputs, in declaration order."""
    def add_args(self, *args: Any) -> None:
        """Appends positional inputs."""
    def add_kwargs(self, **kwargs: Any) -> None:
        """Adds keyword inputs after the declared ones (a name already present is replaced in place)."""
    def reset(self) -> None:
        """Drops the kept product; the next call builds a new one."""

class Factory(Provider[_T_co]):
    """Builds a new product on every call."""
    def __init__(self, provides: Callable[..., _T_co], *args: Any, **kwargs: Any) -> None: ...
    @property
    def provides(self) -> Callable[..., _T_co]:
        """The callable that builds the product."""
    @property
    def args(self) -> tuple[Any, ...]:
        """The positional inputs."""
    @property
    def kwargs(self) -> dict[str, Any]:
        """The keyword inputs, in declaration order."""
    def add_args(self, *args: Any) -> None:
        """Appends positional inputs."""
    def add_kwargs(self, **kwargs: Any) -> None:
        """Adds keyword inputs after the declared ones (a name already present is replaced in place)."""

class Dependency(Provider[Any]):
    """An input slot of a group: it yields what the enclosing group (or an override) binds to it, else its
    default; unbound without a default, calling it raises RuntimeError. `instance_of` documents the
    expected type and is not checked."""
    def __init__(self, instance_of: Any = ..., default: Any = None) -> None: ...
    @property
    def instance_of(self) -> Any:
        """The type the slot is declared to take (object by default); documentation only, never checked."""
    @property
    def default(self) -> Any:
        """What calling the slot yields while nothing binds or overrides it; None when it has no default."""
    @property
    def is_defined(self) -> bool:
        """Whether calling it yields something: bound, overridden or given a default."""
    @property
    def name(self) -> str:
        """Where the slot is declared ("Group.name"), for error messages."""

class Container(Provider[Any]):
    """A nested group: holds its own instance of a group class and binds that group's Dependency slots
    to the given providers. Its members are reached as attributes; calling it returns the instance."""
    def __init__(self, container: type[Any], **kwargs: Any) -> None: ...
    @property
    def container(self) -> Any:
        """The group instance this provider holds."""
    def __getattr__(self, name: str) -> Any: ...

class Configuration(Provider[Any]):
    """A nested mapping, loaded with `from_dict`. Attribute access names a path (`config.memory.options`);
    calling a path returns the value stored there now, or None where nothing is set."""
    def __init__(self) -> None: ...
    def from_dict(self, options: dict[str, Any]) -> None:
        """Loads `options` (merged into what was loaded before, nested mappings key by key)."""
    def __getattr__(self, name: str) -> ConfigurationOption: ...

class ConfigurationOption(Configuration):
    """One path of a Configuration."""
    def __init__(self) -> None: ...

class Delegate(Provider[Provider[Any]]):
    """Provides the provider it wraps (the provider itself)."""
    def __init__(self, provides: Provider[Any]) -> None: ...
    @property
    def provides(self) -> Provider[Any]:
        """The wrapped provider: what calling the Delegate returns, uncalled."""

def is_provider(instance: Any) -> bool:
    """Whether `instance` is a provider."""
