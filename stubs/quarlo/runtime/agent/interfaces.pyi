"""The abstract interfaces of the agent layer: runtime, loop, conversation store, planner, evaluator, reflector and swarm coordinator."""
import abc
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import AgentChunk, AgentContext, AgentRequest, AgentResult

class AgentRuntimeInterface(abc.ABC):
    """A runtime that runs agent requests and lists the loops it can run."""
    @abc.abstractmethod
    async def execute(self, request: AgentRequest) -> AgentResult:
        """Runs the request; returns an AgentResult."""
    @abc.abstractmethod
    def stream(self, request: AgentRequest) -> AsyncIterator[AgentChunk]:
        """Streams the request: returns an asynchronous stream of AgentChunk (not awaited)."""
    @abc.abstractmethod
    def get(self, name: str) -> Any | None:
        """The loop held under `name`, or None."""
    @abc.abstractmethod
    def all(self, type: str | None = None) -> list[Any]:
        """The loops, or those whose name equals `type`."""
    @abc.abstractmethod
    async def health_check(self) -> bool:
        """True when the runtime is healthy."""

class AgentLoop(abc.ABC):
    """One strategy for running an agent request."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The loop's fixed name (ToolCallingLoop's is "tool")."""
    @abc.abstractmethod
    async def execute(self, request: AgentRequest, context: AgentContext) -> AgentResult:
        """Runs the request in the context; returns an AgentResult."""
    @abc.abstractmethod
    def stream(self, request: AgentRequest, context: AgentContext) -> AsyncIterator[AgentChunk]:
        """Streams the run: returns an asynchronous stream of AgentChunk (not awaited)."""

class ConversationManager(abc.ABC):
    """The message history of conversations, keyed by conversation id."""
    @abc.abstractmethod
    async def get_history(self, conversation_id: str, limit: int = 50) -> list[dict[str, Any]]:
        """The newest `limit` messages of the conversation, oldest first."""
    @abc.abstractmethod
    async def add_message(self, conversation_id: str, message: dict[str, Any]) -> None:
        """Appends a message to the conversation."""
    @abc.abstractmethod
    async def reset(self, conversation_id: str) -> None:
        """Drops the conversation's history."""

class AgentPlanner(abc.ABC):
    """A step that plans a task."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The planner's name."""
    @abc.abstractmethod
    async def plan(self, task: str, context: AgentContext) -> dict[str, Any]:
        """A plan for the task, as a dictionary."""

class AgentEvaluator(abc.ABC):
    """A step that judges an agent result."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The evaluator's name."""
    @abc.abstractmethod
    async def evaluate(self, result: AgentResult, context: AgentContext) -> dict[str, Any]:
        """A judgement of the result, as a dictionary."""

class AgentReflector(abc.ABC):
    """A step that reflects on a history."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The reflector's name."""
    @abc.abstractmethod
    async def reflect(self, history: list[dict[str, Any]], context: AgentContext) -> dict[str, Any]:
        """A reflection on the history, as a dictionary."""

class SwarmCoordinator(abc.ABC):
    """Hands one task to several named agents and answers with one agent result."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The coordinator's fixed name (SwarmCoordinatorImpl's is "swarm")."""
    @abc.abstractmethod
    async def coordinate(self, agents: list[str], task: str, context: AgentContext) -> AgentResult:
        """Runs the task with the named agents; returns an AgentResult."""
