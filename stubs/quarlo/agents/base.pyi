"""`Agent`: the abstract base of agents that answer a text input, whole or piece by piece."""
import abc
from typing import Any, AsyncIterator

class Agent(abc.ABC):
    """An agent that answers a text input: `run` gives the whole answer, `stream` an async iterator of its pieces. A subclass declares its own constructor arguments; `quarlo.agents.create` passes its options there."""
    @abc.abstractmethod
    async def run(self, input: str, **kwargs: Any) -> str:
        """The agent's answer to `input`."""
    @abc.abstractmethod
    async def stream(self, input: str, **kwargs: Any) -> AsyncIterator[str]:
        """An async iterator over the pieces of the agent's answer to `input`."""

__all__ = ["Agent"]
