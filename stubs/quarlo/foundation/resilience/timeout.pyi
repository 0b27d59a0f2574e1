from typing import Any, Awaitable, Callable, Optional

class TimeoutPolicy:
    """Time limits in milliseconds; execute_with_timeout runs an operation under the call's limit or operation_timeout_ms. NaN is refused (ValueError)."""
    operation_timeout_ms: float
    stage_timeout_ms: float
    total_timeout_ms: float
    def __init__(self, operation_timeout_ms: float = 30000.0, stage_timeout_ms: float = 10000.0, total_timeout_ms: float = 60000.0) -> None: ...
    async def execute_with_timeout(
        self, func: Callable[..., Awaitable[Any]], timeout_ms: Optional[float] = None, *args: Any, **kwargs: Any
    ) -> Any:
        """Awaits func(*args, **kwargs) under asyncio.wait_for with `timeout_ms` (None or 0: operation_timeout_ms; a negative limit has already passed; inf: no limit; NaN: ValueError, before func is called); on expiry the operation is cancelled and TimeoutError raised."""
