"""The engine's life cycle: its states and the manager that runs hooks on every transition."""
import enum
from collections.abc import Awaitable, Callable

__all__ = ["LifecycleState", "LifecycleManager"]

class LifecycleState(enum.Enum):
    """The states of the engine's life cycle."""
    CREATED = "created"
    INITIALIZING = "initializing"
    READY = "ready"
    RUNNING = "running"
    SHUTTING_DOWN = "shutting_down"
    STOPPED = "stopped"
    ERROR = "error"

_Hook = Callable[[LifecycleState, LifecycleState], Awaitable[None] | None]

class LifecycleManager:
    """Holds the engine's state and runs the hooks registered for a state each time it is entered.

    A hook is a plain or async callable taking (old_state, new_state). A hook that fails is
    passed over; cancellation ends the transition."""
    @property
    def _hooks(self) -> dict[LifecycleState, list[_Hook]]: ...
    def __init__(self) -> None: ...
    @property
    def state(self) -> LifecycleState:
        """The current state."""
    @property
    def is_running(self) -> bool:
        """True exactly when the current state is RUNNING."""
    def on(self, state: LifecycleState, hook: _Hook) -> None:
        """Adds `hook` to the hooks run on entering `state`."""
    async def start(self) -> None:
        """Enters INITIALIZING, READY and RUNNING in turn, running each state's hooks."""
    async def stop(self) -> None:
        """Enters SHUTTING_DOWN and STOPPED in turn, running each state's hooks."""
    async def _transition(self, new_state: LifecycleState) -> None: ...
