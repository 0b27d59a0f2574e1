class RetryPolicy:
    max_retries: int
    backoff_strategy: str
    base_delay_ms: float
    max_delay_ms: float
    retryable_errors: list[str]
    def __init__(self, max_retries: int = 3, backoff_strategy: str = "exponential", base_delay_ms: float = 1000.0,
                 max_delay_ms: float = 30000.0, retryable_errors: list[str] = ...) -> None: ...
    def get_delay(self, attempt: int) -> float: ...

class TimeoutPolicy:
    stage_timeout_ms: float
    pipeline_timeout_ms: float
    streaming_timeout_ms: float
    def __init__(self, stage_timeout_ms: float = 30000.0, pipeline_timeout_ms: float = 120000.0,
                 streaming_timeout_ms: float = 300000.0) -> None: ...

class ConcurrencyPolicy:
    max_concurrent_requests: int
    max_concurrent_per_provider: int
    max_concurrent_per_user: int
    def __init__(self, max_concurrent_requests: int = 100, max_concurrent_per_provider: int = 10,
                 max_concurrent_per_user: int = 5) -> None: ...

class BudgetPolicy:
    max_tokens_per_request: int
    max_cost_per_request: float
    max_execution_time_ms: float
    max_retries: int
    def __init__(self, max_tokens_per_request: int = 10000, max_cost_per_request: float = 1.0,
                 max_execution_time_ms: float = 120000.0, max_retries: int = 3) -> None: ...

class PriorityPolicy:
    default_priority: int
    priority_levels: dict[str, int]
    def __init__(self, default_priority: int = 100, priority_levels: dict[str, int] = ...) -> None: ...

class RuntimePolicy:
    retry: RetryPolicy
    timeout: TimeoutPolicy
    concurrency: ConcurrencyPolicy
    budget: BudgetPolicy
    priority: PriorityPolicy
    def __init__(self, retry: RetryPolicy = ..., timeout: TimeoutPolicy = ..., concurrency: ConcurrencyPolicy = ...,
                 budget: BudgetPolicy = ..., priority: PriorityPolicy = ...) -> None: ...
