"""ConditionalStrategy: a delegation strategy."""
from quarlo.organization.interfaces.delegation import DelegationExecutor
from quarlo.organization.types.models import DelegationRequest, DelegationResult

class ConditionalStrategy:
    """Runs the "then" or "else" target of the "condition" metadata map, as the task input's "field" entry equals "equals" or not."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult:
        """Carries out the request, running each agent through `executor` (an async callable taking one DelegationRequest); gives one DelegationResult."""
