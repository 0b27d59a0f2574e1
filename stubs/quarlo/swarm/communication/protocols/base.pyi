"""MessageProtocol: how one swarm message type travels, why it is refused, and how it is prepared."""
import abc
from typing import ClassVar

from quarlo.swarm.types.models import Message

class MessageProtocol(abc.ABC):
    """The protocol of one MessageType: `channel` names the communication runtime's operation that carries the type ("send", "broadcast", "multicast" or "publish"; empty when none does), `unsupported_reason` says why an uncarried type is refused, and `prepare` completes a message before delivery."""
    channel: ClassVar[str]
    unsupported_reason: ClassVar[str]
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The MessageType value the protocol serves."""
    async def prepare(self, message: Message) -> Message:
        """The message to deliver: by default the very message given, unchanged."""
    async def send(self, message: Message) -> Message:
        """What this protocol's prepare gives for the message."""

__all__ = ['MessageProtocol']
