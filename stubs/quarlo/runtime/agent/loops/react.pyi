"""The ReAct loop and its text protocol (Thought, Action, Action Input, Observation, Final Answer)."""
import re
from typing import Any, AsyncIterator

from quarlo.runtime.agent.contracts import AgentChunk, AgentContext, AgentRequest, AgentResult, ToolCallRecord
from quarlo.runtime.agent.interfaces import AgentLoop

_ACTION_RE: re.Pattern[str]
_ACTION_INPUT_RE: re.Pattern[str]
_FINAL_ANSWER_MARKER: str
_FINAL_RE: re.Pattern[str]
_ANY_MARKER_RE: re.Pattern[str]
_FABRICATION_MARKER_RE: re.Pattern[str]

def _truncate_before(text: str, pattern: re.Pattern[str]) -> str: ...

class ReActLoop(AgentLoop):
    """The agent loop "react": the model writes thoughts, actions and a final answer as text; each action runs as a tool call and its observation goes back to the model."""
    def __init__(self, provider: Any | None = None, tools: list[Any] | None = None, conversation: Any | None = None,
                 runtime: Any | None = None, permissions: tuple[str, ...] = ("*",), catalog: bool = False) -> None: ...
    @property
    def name(self) -> str:
        """Always "react"."""
    def _system_prompt(self, instructions: str | None = None) -> str: ...
    def _parse_final_answer(self, text: str) -> str | None: ...
    def _parse_action(self, text: str) -> tuple[str, str] | None: ...
    @staticmethod
    def _action_precedes_final(text: str) -> bool: ...
    async def _run_tool(self, tools: dict[str, Any], name: str, arguments: str, records: list[ToolCallRecord]) -> str: ...
    async def execute(self, request: AgentRequest, context: AgentContext) -> AgentResult:
        """Runs the ReAct exchange until a final answer, the iteration limit or a provider failure."""
    def stream(self, request: AgentRequest, context: AgentContext) -> AsyncIterator[AgentChunk]:
        """Runs execute, then yields one chunk with the whole result (not awaited)."""
