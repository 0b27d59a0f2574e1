import abc

class CollaborationStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class DistributionStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class ConsensusStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class ConflictStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class CommunicationProtocolExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class PolicyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

__all__ = ['CollaborationStrategyExtension', 'DistributionStrategyExtension', 'ConsensusStrategyExtension', 'ConflictStrategyExtension', 'CommunicationProtocolExtension', 'PolicyExtension']
