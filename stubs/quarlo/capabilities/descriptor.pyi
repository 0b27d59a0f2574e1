import datetime
import enum
from typing import Any, Callable, List

class CapabilityCategory(enum.StrEnum):
    LANGUAGE_MODEL = "language_model"
    EMBEDDING = "embedding"
    VISION = "vision"
    AUDIO = "audio"
    SAFETY = "safety"
    TOOL = "tool"
    AGENT = "agent"
    MEMORY = "memory"
    KNOWLEDGE = "knowledge"
    WORKFLOW = "workflow"

class CapabilityDescriptor:
    name: str
    version: str
    category: CapabilityCategory
    owner: str
    description: str
    tags: List[str]
    streaming_support: bool
    disabled: bool
    created_at: datetime.datetime
    updated_at: datetime.datetime
    before_hooks: List[Callable[..., Any]]
    after_hooks: List[Callable[..., Any]]
    def __init__(self, name: str, version: str, category: CapabilityCategory | str, owner: str, description: str,
                 tags: List[str] = ..., streaming_support: bool = False, disabled: bool = False,
                 created_at: datetime.datetime = ..., updated_at: datetime.datetime = ...,
                 before_hooks: List[Callable[..., Any]] = ..., after_hooks: List[Callable[..., Any]] = ...) -> None: ...
    def disable(self) -> None: ...
    def enable(self) -> None: ...

__all__ = ["CapabilityCategory", "CapabilityDescriptor"]
