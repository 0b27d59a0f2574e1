"""Agent errors."""
from quarlo.errors.base import QuarloError as QuarloError

__all__ = [
    "AgentError",
    "AgentNotFoundError",
    "AgentExecutionError",
    "AgentTimeoutError",
    "AgentMaxIterationsError",
    "AgentCancellationError",
]

class AgentError(QuarloError):
    """Root of the agent errors."""

class AgentNotFoundError(AgentError):
    """No agent is registered under the id."""
    def __init__(self, id: str) -> None: ...

class AgentExecutionError(AgentError):
    """An agent run failed."""
class AgentTimeoutError(AgentError):
    """An agent run took longer than allowed."""
class AgentMaxIterationsError(AgentError):
    """An agent run reached its iteration limit."""
class AgentCancellationError(AgentError):
    """An agent run was cancelled."""
