from typing import Any, Awaitable, Callable, Optional

class TimeoutPolicy:
    operation_timeout_ms: float
    stage_timeout_ms: float
    total_timeout_ms: float
    def __init__(self, operation_timeout_ms: float = 30000.0, stage_timeout_ms: float = 10000.0, total_timeout_ms: float = 60000.0) -> None: ...
    async def execute_with_timeout(
        self, func: Callable[..., Awaitable[Any]], timeout_ms: Optional[float] = None, *args: Any, **kwargs: Any
    ) -> Any: ...
