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
        change_type: str = ...,
    ) -> None: ...

class KnowledgeIngestedEvent(KnowledgeChangedEvent): ...
class KnowledgeUpdatedEvent(KnowledgeChangedEvent): ...
class KnowledgeDeletedEvent(KnowledgeChangedEvent): ...
class KnowledgeReindexedEvent(KnowledgeChangedEvent): ...

__all__ = ["KnowledgeChangedEvent", "KnowledgeIngestedEvent", "KnowledgeUpdatedEvent", "KnowledgeDeletedEvent",
           "KnowledgeReindexedEvent"]
