"""What the agent loops share: the tool runner, metadata readers, the error result and the conversation adapters."""
import logging
from typing import Any

from quarlo.core.types import Message
from quarlo.runtime.agent.contracts import AgentRequest, AgentResult

DEFAULT_TOOL_PERMISSIONS: tuple[str, ...]
_GENERATION_OPTIONS: frozenset[str]
logger: logging.Logger

class ToolCancellation:
    """A cancellation flag that is never raised."""
    is_cancelled: bool
    def __init__(self, is_cancelled: bool = False) -> None: ...

class AgentToolContext:
    """The per-call context handed to the tool runtime."""
    user_permissions: list[str]
    request_id: str
    cancellation_token: ToolCancellation
    def __init__(self, user_permissions: list[str], request_id: str, cancellation_token: Any) -> None: ...

async def run_tool_call(tool_runtime: Any | None, tools_by_name: dict[str, Any], name: str, arguments: dict[str, Any],
                        permissions: tuple[str, ...] | list[str] = ("*",), call_id: str = "agent",
                        enforce_membership: bool = True) -> tuple[Any, bool]:
    """Runs one tool call through the tool runtime (when given) or directly on the tool; returns (result, success). Every failure comes back as an "Error: " text with success False."""
def _options(request: AgentRequest) -> dict[str, Any]: ...
def _instructions(request: AgentRequest) -> str | None: ...
def _error_result(request: AgentRequest, agent_type: str, message: str) -> AgentResult: ...
async def _load_history(manager: Any | None, conversation_id: str) -> list[Message]: ...
async def _record_turn(manager: Any | None, conversation_id: str, user_input: str, assistant_output: str) -> None: ...
