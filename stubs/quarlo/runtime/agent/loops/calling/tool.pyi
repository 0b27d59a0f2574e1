"""The tool-calling loop: native tool calls, concurrent tool batches and required-tool grounding."""
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import (AgentChunk, AgentContext, AgentRequest, AgentResult, AgentStatus,
                                            AgentUsage, ToolCallRecord)
from quarlo.runtime.agent.interfaces import AgentLoop

REFUSAL_INSTRUCTION: str

class ToolCallingLoop(AgentLoop):
    """The agent loop "tool": sends the conversation with the tool schemas to the provider's chat, runs the calls of each reply together, and grounds the answer in the tools marked as required."""
    def __init__(self, provider: Any | None = None, tools: list[Any] | None = None, conversation: Any | None = None,
                 runtime: Any | None = None, permissions: tuple[str, ...] = ("*",), catalog: bool = False) -> None: ...
    @property
    def name(self) -> str:
        """Always "tool"."""
    async def execute(self, request: AgentRequest, context: AgentContext) -> AgentResult:
        """Runs the request turn by turn with native tool calls; returns an AgentResult."""
    def stream(self, request: AgentRequest, context: AgentContext) -> AsyncIterator[AgentChunk]:
        """Streams the run: one chunk per executed tool call, then one terminal chunk (not awaited). A failure of the provider's chat is raised to the consumer after the chunks already streamed; no turn is stored."""
    def _schemas(self, tools: list[Any]) -> list[dict[str, Any]]: ...
    def _resolve_toolset(self, request: AgentRequest) -> list[Any] | str: ...
    async def _catalog_permissions(self, name: str) -> list[str]: ...
    async def _permission_gap(self, tool: Any) -> str | None: ...
    async def _execute_calls(self, tools_by_name: dict[str, Any], calls: list[Any], limit: Any = None,
                             request_scoped: bool = False) -> list[ToolCallRecord]: ...
    async def _run_one(self, tools_by_name: dict[str, Any], call: Any, request_scoped: bool = False) -> ToolCallRecord: ...
    async def _refusal_turn(self, messages: list[Any], last_text: str, request: AgentRequest,
                            usage: AgentUsage) -> tuple[str, bool]: ...
    def _build_result(self, request: AgentRequest, output: str, iterations: int, records: list[ToolCallRecord],
                      usage: AgentUsage, llm_ms: float, total_start: float, status: AgentStatus,
                      metadata: dict[str, Any] | None = None) -> AgentResult: ...
