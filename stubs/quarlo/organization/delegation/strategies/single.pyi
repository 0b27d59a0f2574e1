"""SingleStrategy: a delegation strategy."""
from quarlo.organization.interfaces.delegation import DelegationExecutor
from quarlo.organization.types.models import DelegationRequest, DelegationResult

class SingleStrategy:
    """Runs the request on its own target and returns that run's result unchanged."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult:
        """Carries out the request, running each agent through `executor` (an async callable taking one DelegationRequest); gives one DelegationResult."""
