"""CommunicationContext: who talks to whom in one swarm exchange, and how."""
from typing import Any

class CommunicationContext:
    """The sender id, receiver id and message type of one exchange, with free metadata."""
    sender_id: str
    receiver_id: str
    message_type: str
    metadata: dict[str, Any]
    def __init__(self, sender_id: str = '', receiver_id: str = '', message_type: str = 'direct', metadata: dict[str, Any] = ...) -> None: ...

__all__ = ['CommunicationContext']
