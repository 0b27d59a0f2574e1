"""The chat loop: one model call per run, no tools."""
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import AgentChunk, AgentContext, AgentRequest, AgentResult
from quarlo.runtime.agent.interfaces import AgentLoop

class ChatLoop(AgentLoop):
    """The agent loop "chat": answers a request with exactly one model call over the instructions, the stored history and the user's input."""
    def __init__(self, provider: Any | None = None, conversation: Any | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "chat"."""
    async def execute(self, request: AgentRequest, context: AgentContext) -> AgentResult:
        """Runs the request with one model call (the provider's chat, without tools); returns an AgentResult with the tokens the provider counted (ERROR when no provider is configured or the call fails)."""
    def stream(self, request: AgentRequest, context: AgentContext) -> AsyncIterator[AgentChunk]:
        """Streams the model's text piece by piece, then a closing chunk (not awaited). A failure of the provider's stream is raised to the consumer after the pieces already streamed; no turn is stored."""
