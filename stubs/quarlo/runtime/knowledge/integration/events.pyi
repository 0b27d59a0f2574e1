from typing import Any

from quarlo.events.base import Event

class KnowledgeChangedEvent(Event):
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
