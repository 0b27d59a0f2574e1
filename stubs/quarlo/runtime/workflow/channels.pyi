"""State channels of a workflow run: the process-wide table of named reducers (built in: "last", "append", "add", "merge"), its check, and applying a node's writes to a run's channels."""
from typing import Any, Callable, Mapping, MutableMapping

__all__ = ["register_reducer", "get_reducer", "validate_reducers", "apply_writes"]

_Reducer = Callable[[Any, Any], Any]

_REDUCERS: dict[str, _Reducer]

def register_reducer(name: str, fn: _Reducer) -> None:
    """Stores `fn` under `name` for every run of the process, replacing what was there."""
def get_reducer(name: str) -> _Reducer:
    """The reducer registered under `name`; ValueError for a name that is not registered."""
def validate_reducers(reducers: Mapping[str, str]) -> str | None:
    """The first reducer name among the map's values that is not registered, or None."""
def apply_writes(channels: MutableMapping[str, Any], writes: Mapping[str, Any], reducers: Mapping[str, str]) -> None:
    """Merges `writes` (channel -> value) into `channels` in place, each with the reducer `reducers` names for its channel ("last" when none). All writes of the call are applied, or none when one fails."""
def _last(current: Any, incoming: Any) -> Any: ...
def _append(current: Any, incoming: Any) -> list[Any]: ...
def _add(current: Any, incoming: Any) -> Any: ...
def _merge(current: Any, incoming: Any) -> dict[Any, Any]: ...
