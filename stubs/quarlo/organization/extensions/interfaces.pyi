import abc

class RoutingStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class DelegationStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class CapabilityMatcherExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class OrganizationPolicyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class TeamStrategyExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

class ConflictResolverExtension(abc.ABC):
    @abc.abstractmethod
    def name(self) -> str: ...

