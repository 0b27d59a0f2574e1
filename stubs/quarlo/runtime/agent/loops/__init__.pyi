"""The agent loops: chat, ReAct and native tool calling."""
from quarlo.runtime.agent.loops.calling import ToolCallingLoop as ToolCallingLoop
from quarlo.runtime.agent.loops.chat import ChatLoop as ChatLoop
from quarlo.runtime.agent.loops.common import (_error_result as _error_result, _instructions as _instructions,
                                               _load_history as _load_history, _options as _options,
                                               _record_turn as _record_turn)
from quarlo.runtime.agent.loops.react import ReActLoop as ReActLoop

__all__ = ["ChatLoop", "ReActLoop", "ToolCallingLoop"]
