"""The swarm's message protocols and PROTOCOLS, the protocol of every MessageType member."""
from collections.abc import Mapping

from quarlo.swarm.communication.protocols.base import MessageProtocol as MessageProtocol
from quarlo.swarm.communication.protocols.direct import DirectProtocol as DirectProtocol
from quarlo.swarm.communication.protocols.broadcast import BroadcastProtocol as BroadcastProtocol
from quarlo.swarm.communication.protocols.multicast import MulticastProtocol as MulticastProtocol
from quarlo.swarm.communication.protocols.pubsub import PubSubProtocol as PubSubProtocol
from quarlo.swarm.communication.protocols.event import EventProtocol as EventProtocol
from quarlo.swarm.communication.protocols.request_response import RequestResponseProtocol as RequestResponseProtocol
from quarlo.swarm.communication.protocols.streaming import StreamingProtocol as StreamingProtocol
from quarlo.swarm.types.enums import MessageType

PROTOCOLS: dict[MessageType, MessageProtocol]
_missing: set[MessageType]

def _check_table(table: Mapping[MessageType, MessageProtocol]) -> set[MessageType]: ...

__all__ = ['MessageProtocol', 'PROTOCOLS', 'DirectProtocol', 'BroadcastProtocol', 'MulticastProtocol', 'PubSubProtocol', 'EventProtocol', 'RequestResponseProtocol', 'StreamingProtocol']
