"""The runtime policy of a request pipeline: retry, time-out, concurrency, budget and priority sections."""
class RetryPolicy:
    """Retry settings: how many retries, the back-off ("linear", "exponential", anything else: constant)
    and its delays in milliseconds, and the error codes worth retrying. Values are kept as given, negative
    ones included (nothing in the request pipeline reads them); NaN delays are refused (ValueError)."""
    max_retries: int
    backoff_strategy: str
    base_delay_ms: float
    max_delay_ms: float
    retryable_errors: list[str]
    def __init__(self, max_retries: int = 3, backoff_strategy: str = "exponential", base_delay_ms: float = 1000.0,
                 max_delay_ms: float = 30000.0, retryable_errors: list[str] = ...) -> None: ...
    def get_delay(self, attempt: int) -> float:
        """The delay in milliseconds before retry `attempt` (counted from 1), capped at max_delay_ms."""

class TimeoutPolicy:
    """Time-outs in milliseconds. The pipeline's limit bounds each run: 0 or less times the run out at once, inf
    sets no limit; NaN is refused (ValueError)."""
    stage_timeout_ms: float
    pipeline_timeout_ms: float
    streaming_timeout_ms: float
    def __init__(self, stage_timeout_ms: float = 30000.0, pipeline_timeout_ms: float = 120000.0,
                 streaming_timeout_ms: float = 300000.0) -> None: ...

class ConcurrencyPolicy:
    """Concurrency limits."""
    max_concurrent_requests: int
    max_concurrent_per_provider: int
    max_concurrent_per_user: int
    def __init__(self, max_concurrent_requests: int = 100, max_concurrent_per_provider: int = 10,
                 max_concurrent_per_user: int = 5) -> None: ...

class BudgetPolicy:
    """Per-request limits; each run's ExecutionBudget takes them. Limits may not be negative."""
    max_tokens_per_request: int
    max_cost_per_request: float
    max_execution_time_ms: float
    max_retries: int
    def __init__(self, max_tokens_per_request: int = 10000, max_cost_per_request: float = 1.0,
                 max_execution_time_ms: float = 120000.0, max_retries: int = 3) -> None: ...

class PriorityPolicy:
    """Priorities: the default and the named levels."""
    default_priority: int
    priority_levels: dict[str, int]
    def __init__(self, default_priority: int = 100, priority_levels: dict[str, int] = ...) -> None: ...

class RuntimePolicy:
    """The settings bundle of a request pipeline; each section is a new instance with its defaults unless given."""
    retry: RetryPolicy
    timeout: TimeoutPolicy
    concurrency: ConcurrencyPolicy
    budget: BudgetPolicy
    priority: PriorityPolicy
    def __init__(self, retry: RetryPolicy = ..., timeout: TimeoutPolicy = ..., concurrency: ConcurrencyPolicy = ...,
                 budget: BudgetPolicy = ..., priority: PriorityPolicy = ...) -> None: ...
