"""CancellationToken: a request's set-once cancellation flag with callbacks."""
from typing import Any, Callable

class CancellationToken:
    """A request's cooperative cancellation signal: a flag set once by `cancel`, plus callbacks
    that run when it is set. Setting the flag interrupts nothing; running work stops at its
    next check of `is_cancelled`."""
    def __init__(self) -> None: ...
    @property
    def is_cancelled(self) -> bool:
        """True once `cancel` was called."""
    @property
    def _cancelled(self) -> bool: ...
    @property
    def _callbacks(self) -> list[Callable[[], Any]]: ...
    def cancel(self) -> None:
        """Sets the flag (once), stops the pipeline runs of this token where they wait, and calls every
        registered callback in registration order; a coroutine a
        callback returns is scheduled as a task, not awaited. When callbacks raise, all of them still run
        and the first error is raised afterwards."""
    def register_callback(self, callback: Callable[[], Any]) -> None:
        """Adds a callback for the first `cancel`; on a cancelled token it is called at once instead."""
