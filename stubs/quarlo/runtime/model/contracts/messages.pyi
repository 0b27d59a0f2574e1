"""Chat messages, content parts, tool definitions and streamed tool-call fragments."""
import enum
from typing import Any

from quarlo.core.types import ToolCall as ToolCall

class MessageRole(enum.StrEnum):
    """The role of a chat message; a member equals its value."""
    SYSTEM = "system"
    USER = "user"
    ASSISTANT = "assistant"
    TOOL = "tool"

class ImageUrl:
    """An image given by its address."""
    url: str
    detail: str | None
    def __init__(self, url: str, detail: str | None = None) -> None: ...

class ImageFile:
    """An image given inline as text data with its media type."""
    data: str
    media_type: str
    detail: str | None
    def __init__(self, data: str, media_type: str, detail: str | None = None) -> None: ...

class AudioInput:
    """Audio given inline as text data with its media type."""
    data: str
    media_type: str
    def __init__(self, data: str, media_type: str) -> None: ...

class ContentPart:
    """One part of a multimodal message content."""
    type: str
    text: str | None
    image_url: ImageUrl | None
    image_file: ImageFile | None
    audio: AudioInput | None
    def __init__(self, type: str, text: str | None = None, image_url: ImageUrl | None = None,
                 image_file: ImageFile | None = None, audio: AudioInput | None = None) -> None: ...

class ToolDefinition:
    """A tool offered to a model."""
    name: str
    description: str
    parameters: dict[str, Any]
    required: list[str]
    strict: bool | None
    def __init__(self, name: str, description: str = "", parameters: dict[str, Any] = ..., required: list[str] = ...,
                 strict: bool | None = None) -> None: ...

class ToolCallDelta:
    """A fragment of a tool call in a streamed answer."""
    id: str | None
    name: str | None
    arguments: str | None
    index: int | None
    def __init__(self, id: str | None = None, name: str | None = None, arguments: str | None = None,
                 index: int | None = None) -> None: ...

class ChatMessage:
    """One message of a conversation."""
    role: MessageRole
    content: str | list[ContentPart] | None
    name: str | None
    tool_calls: list[ToolCall]
    tool_call_id: str | None
    tool_def: list[ToolDefinition] | None
    def __init__(self, role: MessageRole | str, content: str | list[ContentPart] | None = None, name: str | None = None,
                 tool_calls: list[ToolCall] = ..., tool_call_id: str | None = None,
                 tool_def: list[ToolDefinition] | None = None) -> None: ...
