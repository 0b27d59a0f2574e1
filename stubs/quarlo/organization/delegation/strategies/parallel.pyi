"""ParallelStrategy: a delegation strategy."""
from quarlo.organization.interfaces.delegation import DelegationExecutor
from quarlo.organization.types.models import DelegationRequest, DelegationResult

class ParallelStrategy:
    """Runs every target of the "targets" metadata list (default: the request's target) at once and combines their outputs under "results"; fails when any target fails, naming the failed targets."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult:
        """Carries out the request, running each agent through `executor` (an async callable taking one DelegationRequest); gives one DelegationResult."""
