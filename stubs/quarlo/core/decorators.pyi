"""Registration decorators: declare services, plugins, event handlers, middleware and commands on
application classes and functions, for a later package scan to collect."""
from collections.abc import Callable
from typing import Any, TypeVar

__all__ = [
    "provides",
    "plugin",
    "pluginconfig",
    "onevent",
    "middleware",
    "command",
    "get_service_metadata",
    "get_plugin_metadata",
    "get_middleware_metadata",
    "get_command_metadata",
    "get_all_services",
    "get_all_plugins",
    "get_all_middleware",
    "get_all_commands",
    "get_event_handlers",
    "reset",
]

_C = TypeVar("_C", bound=type)
_F = TypeVar("_F", bound=Callable[..., Any])

_VALID_LIFETIMES: tuple[str, str, str]

def provides(service_type: type, lifetime: str = "singleton") -> Callable[[_C], _C]:
    """Decorator: declares the decorated class an implementation of `service_type` with `lifetime`
    ("singleton", "scoped" or "transient"; ValueError when the decorator is applied otherwise)."""
def plugin(cls: _C) -> _C:
    """Decorator: declares the decorated class a plugin."""
def pluginconfig(schema: type, defaults: dict[str, Any] | None = None) -> Callable[[_C], _C]:
    """Decorator: declares the decorated class a plugin with the configuration schema `schema` and
    `defaults`."""
def onevent(event_name: str) -> Callable[[_F], _F]:
    """Decorator: declares the decorated function the handler of `event_name`."""
def middleware(name: str) -> Callable[[_C], _C]:
    """Decorator: declares the decorated class a middleware named `name`."""
def command(name: str) -> Callable[[_F], _F]:
    """Decorator: declares the decorated function a command named `name`."""
def get_service_metadata(cls: type) -> dict[str, Any] | None:
    """The service record of `cls`, or None."""
def get_plugin_metadata(cls: type) -> dict[str, Any] | None:
    """The plugin record of `cls`, or None."""
def get_middleware_metadata(cls: type) -> dict[str, Any] | None:
    """The middleware record of `cls`, or None."""
def get_command_metadata(func: Callable[..., Any]) -> dict[str, Any] | None:
    """The command record of `func`, or None."""
def get_all_services() -> dict[type, dict[str, Any]]:
    """Implementation class to service record."""
def get_all_plugins() -> dict[type, dict[str, Any]]:
    """Class to plugin record."""
def get_all_middleware() -> dict[type, dict[str, Any]]:
    """Class to middleware record."""
def get_all_commands() -> dict[Callable[..., Any], dict[str, Any]]:
    """Function to command record."""
def get_event_handlers() -> dict[str, Callable[..., Any]]:
    """Event name to handler function."""
def reset() -> None:
    """Empties every table."""
