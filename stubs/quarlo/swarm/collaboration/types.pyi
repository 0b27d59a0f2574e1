"""The collaboration contract's types: ParticipantExecutor and CollaborationContext."""
from typing import Any, Awaitable, Callable

ParticipantExecutor = Callable[[str, dict[str, Any]], Awaitable[dict[str, Any]]]

class CollaborationContext:
    """The context of one collaboration: request id, participants, strategy name and metadata. A public record; no operation builds or reads it."""
    request_id: str
    participants: list[str]
    strategy: str
    metadata: dict[str, Any]
    def __init__(self, request_id: str = '', participants: list[str] = ..., strategy: str = 'peer_to_peer', metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['ParticipantExecutor', 'CollaborationContext']
