"""Interfaces of named organization extensions; each asks only for name()."""
import abc

class RoutingStrategyExtension(abc.ABC):
    """A named routing strategy an application adds to its organization."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is filed under in the registry."""

class DelegationStrategyExtension(abc.ABC):
    """A named delegation strategy an application adds to its organization."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is filed under in the registry."""

class CapabilityMatcherExtension(abc.ABC):
    """A named capability matcher an application adds to its organization."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is filed under in the registry."""

class OrganizationPolicyExtension(abc.ABC):
    """A named organization policy an application adds to its organization."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is filed under in the registry."""

class TeamStrategyExtension(abc.ABC):
    """A named team strategy an application adds to its organization."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is filed under in the registry."""

class ConflictResolverExtension(abc.ABC):
    """A named conflict resolver an application adds to its organization."""
    @abc.abstractmethod
    def name(self) -> str:
        """The extension's name: the key it is filed under in the registry."""

