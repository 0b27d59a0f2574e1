"""Swarm messaging: the in-memory communication runtime and message queue."""
from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime as InMemoryCommunicationRuntime
from quarlo.swarm.communication.queue_impl import InMemoryMessageQueue as InMemoryMessageQueue

__all__ = ['InMemoryCommunicationRuntime', 'InMemoryMessageQueue']
