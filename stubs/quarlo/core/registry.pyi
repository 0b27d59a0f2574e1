"""The generic name registry."""
from typing import Generic, TypeVar

from quarlo.errors.base import QuarloError as QuarloError

__all__ = ["Registry", "RegistryError"]

_T = TypeVar("_T")

class RegistryError(QuarloError):
    """A registry operation failed; `get` raises it for a name that is not registered."""
    def __init__(self, message: str = "Registry operation failed") -> None: ...

class Registry(Generic[_T]):
    """A map from unique names to items, kept in registration order.

    Generic over the item type: subclass ``Registry[T]``. A subclass's own __init__ must call ``super().__init__()`` first."""
    @property
    def _items(self) -> dict[str, _T]: ...
    def __init__(self) -> None: ...
    def register(self, name: str, item: _T) -> None:
        """Stores `item` under `name`; an item already there is replaced and the name keeps its place."""
    def unregister(self, name: str) -> None:
        """Removes `name` and its item; a name that is not there is ignored."""
    def get(self, name: str) -> _T:
        """The item stored under `name`; RegistryError when the name is not registered."""
    def list(self) -> list[str]:
        """A new list of the registered names, in registration order."""
    def __contains__(self, name: object) -> bool: ...
