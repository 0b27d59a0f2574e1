"""OrganizationExtensionRegistry: the swarm's named extensions, one store per area."""
from typing import Any, Optional

class OrganizationExtensionRegistry:
    """Keeps the swarm's extensions by the text their name() gives, one store per area (collaboration, distribution, consensus, conflict, communication, policy); the last registration of a name wins. Not partitioned by tenant."""
    def __init__(self) -> None: ...
    def register_collaboration(self, ext: Any) -> None:
        """Registers `ext` in the collaboration store under the text its name() gives."""
    def register_distribution(self, ext: Any) -> None:
        """Registers `ext` in the distribution store under the text its name() gives."""
    def register_consensus(self, ext: Any) -> None:
        """Registers `ext` in the consensus store under the text its name() gives."""
    def register_conflict(self, ext: Any) -> None:
        """Registers `ext` in the conflict store under the text its name() gives."""
    def register_communication(self, ext: Any) -> None:
        """Registers `ext` in the communication store under the text its name() gives."""
    def register_policy(self, ext: Any) -> None:
        """Registers `ext` in the policy store under the text its name() gives."""
    def get_collaboration(self, name: str) -> Optional[Any]:
        """The extension of the collaboration store registered under `name`, or None."""
    def get_distribution(self, name: str) -> Optional[Any]:
        """The extension of the distribution store registered under `name`, or None."""
    def get_consensus(self, name: str) -> Optional[Any]:
        """The extension of the consensus store registered under `name`, or None."""
    def get_conflict(self, name: str) -> Optional[Any]:
        """The extension of the conflict store registered under `name`, or None."""
    def get_communication(self, name: str) -> Optional[Any]:
        """The extension of the communication store registered under `name`, or None."""
    def get_policy(self, name: str) -> Optional[Any]:
        """The extension of the policy store registered under `name`, or None."""
    @property
    def _collaboration(self) -> dict[str, Any]: ...
    @property
    def _distribution(self) -> dict[str, Any]: ...
    @property
    def _consensus(self) -> dict[str, Any]: ...
    @property
    def _conflict(self) -> dict[str, Any]: ...
    @property
    def _communication(self) -> dict[str, Any]: ...
    @property
    def _policy(self) -> dict[str, Any]: ...

__all__ = ['OrganizationExtensionRegistry']
