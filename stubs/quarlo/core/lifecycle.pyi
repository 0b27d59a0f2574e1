import enum
from collections.abc import Awaitable, Callable

__all__ = ["LifecycleState", "LifecycleManager"]

class LifecycleState(enum.Enum):
    CREATED = "created"
    INITIALIZING = "initializing"
    READY = "ready"
    RUNNING = "running"
    SHUTTING_DOWN = "shutting_down"
    STOPPED = "stopped"
    ERROR = "error"

_Hook = Callable[[LifecycleState, LifecycleState], Awaitable[None] | None]

class LifecycleManager:
    @property
    def _hooks(self) -> dict[LifecycleState, list[_Hook]]: ...
    def __init__(self) -> None: ...
    @property
    def state(self) -> LifecycleState: ...
    @property
    def is_running(self) -> bool: ...
    def on(self, state: LifecycleState, hook: _Hook) -> None: ...
    async def start(self) -> None: ...
    async def stop(self) -> None: ...
    async def _transition(self, new_state: LifecycleState) -> None: ...
