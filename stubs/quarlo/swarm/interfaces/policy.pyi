"""The PolicyManager interface: the swarm's policy rules per tenant."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class PolicyManager(abc.ABC):
    """The policy rules of each tenant and the decision whether an action is allowed."""
    @abc.abstractmethod
    async def get_policies(self, *, tenant: Optional[str] = None) -> Any:
        """Every rule of the tenant."""
    @abc.abstractmethod
    async def evaluate(self, rule_type: Any, context: Any, *, tenant: Optional[str] = None) -> Any:
        """True allows, false denies."""
    @abc.abstractmethod
    async def add_rule(self, rule: Any, *, tenant: Optional[str] = None) -> Any:
        """Files the rule under its rule_id."""
    @abc.abstractmethod
    async def remove_rule(self, rule_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Removes the rule."""
