"""Knowledge change events: KnowledgeChangedEvent and its ingested, updated, deleted and reindexed kinds."""
from typing import Any

from quarlo.events.base import Event

class KnowledgeChangedEvent(Event):
    """One change to the knowledge base: an Event with the source id, chunk ids and kind."""
    source_id: str
    chunk_ids: list[str]
    change_type: str
    def __init__(
        self,
        name: str,
        data: dict[str, Any] = ...,
        timestamp: str = ...,
        source_id: str = "",
        chunk_ids: list[str] = ...,
        change_type: str = "",
    ) -> None: ...

class KnowledgeIngestedEvent(KnowledgeChangedEvent):
    """A source was ingested."""
    def __init__(
        self,
        name: str,
        data: dict[str, Any] = ...,
        timestamp: str = ...,
        source_id: str = "",
        chunk_ids: list[str] = ...,
        change_type: str = "ingested",
    ) -> None: ...

class KnowledgeUpdatedEvent(KnowledgeChangedEvent):
    """Chunks were updated."""
    def __init__(
        self,
        name: str,
        data: dict[str, Any] = ...,
        timestamp: str = ...,
        source_id: str = "",
        chunk_ids: list[str] = ...,
        change_type: str = "updated",
    ) -> None: ...

class KnowledgeDeletedEvent(KnowledgeChangedEvent):
    """Chunks or a source were deleted."""
    def __init__(
        self,
        name: str,
        data: dict[str, Any] = ...,
        timestamp: str = ...,
        source_id: str = "",
        chunk_ids: list[str] = ...,
        change_type: str = "deleted",
    ) -> None: ...

class KnowledgeReindexedEvent(KnowledgeChangedEvent):
    """A source was reindexed."""
    def __init__(
        self,
        name: str,
        data: dict[str, Any] = ...,
        timestamp: str = ...,
        source_id: str = "",
        chunk_ids: list[str] = ...,
        change_type: str = "reindexed",
    ) -> None: ...


__all__ = ["KnowledgeChangedEvent", "KnowledgeIngestedEvent", "KnowledgeUpdatedEvent", "KnowledgeDeletedEvent",
           "KnowledgeReindexedEvent"]
