"""Interfaces of named swarm extensions; each asks only for name()."""
import abc

class CollaborationStrategyExtension(abc.ABC):
    """A named collaboration strategy an application adds to the swarm."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is registered under."""

class DistributionStrategyExtension(abc.ABC):
    """A named task distribution strategy an application adds to the swarm."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is registered under."""

class ConsensusStrategyExtension(abc.ABC):
    """A named consensus strategy an application adds to the swarm."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is registered under."""

class ConflictStrategyExtension(abc.ABC):
    """A named conflict resolution strategy an application adds to the swarm."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is registered under."""

class CommunicationProtocolExtension(abc.ABC):
    """A named communication protocol an application adds to the swarm."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is registered under."""

class PolicyExtension(abc.ABC):
    """A named policy an application adds to the swarm."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is registered under."""

__all__ = ['CollaborationStrategyExtension', 'DistributionStrategyExtension', 'ConsensusStrategyExtension', 'ConflictStrategyExtension', 'CommunicationProtocolExtension', 'PolicyExtension']
