"""The in-memory conversation store the agent runtime uses by default."""
from typing import Any

from quarlo.runtime.agent.interfaces import ConversationManager

class InMemoryConversationManager(ConversationManager):
    """Conversation histories in process memory, keyed by conversation id; nothing expires, reset drops one."""
    def __init__(self) -> None: ...
    @property
    def _store(self) -> dict[str, list[dict[str, Any]]]: ...
    async def get_history(self, conversation_id: str, limit: int = 50) -> list[dict[str, Any]]:
        """A new list of the conversation's newest `limit` messages, oldest first (0: all; -k: all but the first k); empty for an unknown id."""
    async def add_message(self, conversation_id: str, message: dict[str, Any]) -> None:
        """Appends the message itself to the conversation, creating it when new."""
    async def reset(self, conversation_id: str) -> None:
        """Drops the conversation with its whole history; an unknown id is ignored."""
