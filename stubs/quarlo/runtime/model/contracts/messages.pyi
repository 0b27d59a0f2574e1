import enum
from typing import Any

from quarlo.core.types import ToolCall as ToolCall

class MessageRole(enum.StrEnum):
    SYSTEM = "system"
    USER = "user"
    ASSISTANT = "assistant"
    TOOL = "tool"

class ImageUrl:
    url: str
    detail: str | None
    def __init__(self, url: str, detail: str | None = None) -> None: ...

class ImageFile:
    data: str
    media_type: str
    detail: str | None
    def __init__(self, data: str, media_type: str, detail: str | None = None) -> None: ...

class AudioInput:
    data: str
    media_type: str
    def __init__(self, data: str, media_type: str) -> None: ...

class ContentPart:
    type: str
    text: str | None
    image_url: ImageUrl | None
    image_file: ImageFile | None
    audio: AudioInput | None
    def __init__(self, type: str, text: str | None = None, image_url: ImageUrl | None = None,
                 image_file: ImageFile | None = None, audio: AudioInput | None = None) -> None: ...

class ToolDefinition:
    name: str
    description: str
    parameters: dict[str, Any]
    required: list[str]
    strict: bool | None
    def __init__(self, name: str, description: str = "", parameters: dict[str, Any] = ..., required: list[str] = ...,
                 strict: bool | None = None) -> None: ...

class ToolCallDelta:
    id: str | None
    name: str | None
    arguments: str | None
    index: int | None
    def __init__(self, id: str | None = None, name: str | None = None, arguments: str | None = None,
                 index: int | None = None) -> None: ...

class ChatMessage:
    role: MessageRole
    content: str | list[ContentPart] | None
    name: str | None
    tool_calls: list[ToolCall]
    tool_call_id: str | None
    tool_def: list[ToolDefinition] | None
    def __init__(self, role: MessageRole | str, content: str | list[ContentPart] | None = None, name: str | None = None,
                 tool_calls: list[ToolCall] = ..., tool_call_id: str | None = None,
                 tool_def: list[ToolDefinition] | None = None) -> None: ...
