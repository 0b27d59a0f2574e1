"""The tool-calling loop."""
from quarlo.runtime.agent.loops.calling.tool import ToolCallingLoop as ToolCallingLoop

__all__ = ["ToolCallingLoop"]
