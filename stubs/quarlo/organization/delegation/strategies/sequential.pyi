"""SequentialStrategy: a delegation strategy."""
from quarlo.organization.interfaces.delegation import DelegationExecutor
from quarlo.organization.types.models import DelegationRequest, DelegationResult

class SequentialStrategy:
    """Runs the "targets" metadata list (default: the request's target) one after another, each step's task input holding the previous answer under "input"; stops at the first failed step and records the steps under the result's metadata entry "steps"."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult:
        """Carries out the request, running each agent through `executor` (an async callable taking one DelegationRequest); gives one DelegationResult."""
