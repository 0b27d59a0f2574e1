"""The memory type and memory lifecycle state enumerations."""
import enum

__all__ = ["MemoryType", "LifecycleState"]

class MemoryType(enum.StrEnum):
    """The kind of memory a record holds. Members equal their lower-case value text."""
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
    """The state a memory record is in (not the component lifecycle of quarlo.core). Members equal their lower-case value text."""
    CREATED = "created"
    UPDATED = "updated"
    ARCHIVED = "archived"
    DELETED = "deleted"
    EXPIRED = "expired"
    QUARANTINED = "quarantined"
