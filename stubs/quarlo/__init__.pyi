"""quarlo: building blocks for applications around large language models, in compiled C++."""
from quarlo.config import Config as Config
from quarlo.config import ConfigLoader as ConfigLoader
from quarlo.core.engine import Engine as Engine
from quarlo.core.lifecycle import LifecycleManager as LifecycleManager
from quarlo.core.lifecycle import LifecycleState as LifecycleState
from quarlo.core.registry import Registry as Registry
from quarlo.core.types import Message as Message
from quarlo.core.types import ToolCall as ToolCall
from quarlo.core.types import ToolResult as ToolResult
from quarlo.errors import QuarloError as QuarloError
from quarlo.events import Event as Event
from quarlo.events import EventEmitter as EventEmitter
from quarlo.logging import Logger as Logger
from quarlo.memory.backend import MemoryBackend as MemoryBackend
from quarlo.plugins import Plugin as Plugin

__version__: str
__all__ = [
    "QuarloError",
    "Config",
    "ConfigLoader",
    "Engine",
    "Event",
    "EventEmitter",
    "LifecycleManager",
    "LifecycleState",
    "Logger",
    "MemoryBackend",
    "Message",
    "Plugin",
    "Registry",
    "ToolCall",
    "ToolResult",
]

def _installed_version() -> str: ...
def __getattr__(name: str) -> str: ...
