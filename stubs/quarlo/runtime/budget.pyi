"""ExecutionBudget: what one request may spend and has spent in tokens, cost, time and retries."""
class ExecutionBudget:
    """One request's account in four measures: tokens, cost, time (milliseconds) and retries.

    The four limits are required and may not be negative; the counters start at zero. The budget
    measures nothing itself: it holds what callers record and raises nothing when a limit is reached."""
    max_tokens: int
    max_cost: float
    max_time_ms: float
    max_retries: int
    tokens_used: int
    cost_incurred: float
    time_elapsed_ms: float
    retries_used: int
    def __init__(self, max_tokens: int, max_cost: float, max_time_ms: float, max_retries: int,
                 tokens_used: int = 0, cost_incurred: float = 0.0, time_elapsed_ms: float = 0.0,
                 retries_used: int = 0) -> None: ...
    def can_afford(self, tokens: int = 0, cost: float = 0.0) -> bool:
        """True when charging `tokens` and `cost` keeps both counters at or below their limits."""
    def is_exceeded(self) -> bool:
        """True when any counter has reached its limit (tokens, cost, time, retries)."""
    def consume(self, tokens: int = 0, cost: float = 0.0) -> None:
        """Adds to the token and cost counters, checking no limit; a cost of NaN is refused (ValueError)."""
    def record_time(self, elapsed_ms: float) -> None:
        """Adds `elapsed_ms` to the time counter (any number; NaN, text or a bool is refused)."""
    def record_retry(self) -> bool:
        """Counts one retry; True while the recorded retries stay below the limit."""
    def snapshot(self) -> dict[str, int | float]:
        """A new dict of the eight figures: tokens_used, tokens_max, cost_incurred, cost_max, time_ms, time_max, retries_used, retries_max."""
