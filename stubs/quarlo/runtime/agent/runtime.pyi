"""The agent runtime: loop choice by name, middleware, time-out and streaming."""
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import AgentChunk, AgentRequest, AgentResult
from quarlo.runtime.agent.interfaces import ConversationManager

_CONDITIONAL_LOOPS: frozenset[str]
_CONDITIONAL_LOOP_REQUIREMENT: dict[str, str]

def _conversation(conversation_id: str | None) -> str: ...

class AgentRuntime:
    """The entry point of agent requests: picks the loop named by the request (chat for unknown names), passes execute through the middleware and applies the time-out."""
    def __init__(self, conversation: ConversationManager | None = None, provider: Any | None = None,
                 tools: list[Any] | None = None, middleware: Any | None = None, runtime: Any | None = None,
                 permissions: tuple[str, ...] = ("*",), coordinator: Any | None = None,
                 catalog: bool = False) -> None: ...
    async def execute(self, request: AgentRequest) -> AgentResult:
        """Runs the request through the middleware and the chosen loop under the request's time-out; returns an AgentResult."""
    def stream(self, request: AgentRequest) -> AsyncIterator[AgentChunk]:
        """Streams the chosen loop's chunks (no middleware, no time-out; not awaited)."""
    def get(self, name: str) -> Any | None:
        """The loop held under `name`, or None."""
    def all(self, type: str | None = None) -> list[Any]:
        """Every loop, or those whose name equals `type`."""
    async def health_check(self) -> bool:
        """True; checks nothing."""
    async def _execute_impl(self, request: AgentRequest) -> AgentResult: ...
    def _missing_conditional_loop(self, name: str) -> AgentResult | None: ...
