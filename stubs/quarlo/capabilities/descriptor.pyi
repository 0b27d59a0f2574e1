"""What a capability is: its category and its descriptor."""
import datetime
import enum
from typing import Any, Callable, List

class CapabilityCategory(enum.StrEnum):
    """The ten capability categories; a member equals its text."""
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
    """A capability: name (the registry key), version, category, owner, description, tags, flags, UTC creation and update times and two hook lists (stored only)."""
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
    def disable(self) -> None:
        """Marks the capability disabled and stamps updated_at (on every call)."""
    def enable(self) -> None:
        """Marks the capability enabled and stamps updated_at (on every call)."""

__all__ = ["CapabilityCategory", "CapabilityDescriptor"]
