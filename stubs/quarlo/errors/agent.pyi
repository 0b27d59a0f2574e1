from quarlo.errors.base import QuarloError as QuarloError

__all__ = [
    "AgentError",
    "AgentNotFoundError",
    "AgentExecutionError",
    "AgentTimeoutError",
    "AgentMaxIterationsError",
    "AgentCancellationError",
]

class AgentError(QuarloError): ...

class AgentNotFoundError(AgentError):
    def __init__(self, id: str) -> None: ...

class AgentExecutionError(AgentError): ...
class AgentTimeoutError(AgentError): ...
class AgentMaxIterationsError(AgentError): ...
class AgentCancellationError(AgentError): ...
