import enum

__all__ = ["MemoryType", "LifecycleState"]

class MemoryType(enum.StrEnum):
    FACT = "fact"
    PREFERENCE = "preference"
    SUMMARY = "summary"
    EVENT = "event"
    PROCEDURE = "procedure"
    RELATIONSHIP = "relationship"
    CONTEXT = "context"
    INTERACTION = "interaction"
    EPISODE = "episode"
    REFLECTION = "reflection"
    WORKING = "working"
    SYSTEM = "system"

class LifecycleState(enum.StrEnum):
    CREATED = "created"
    UPDATED = "updated"
    ARCHIVED = "archived"
    DELETED = "deleted"
    EXPIRED = "expired"
    QUARANTINED = "quarantined"
