"""RetryStrategy: a delegation strategy."""
from quarlo.organization.interfaces.delegation import DelegationExecutor
from quarlo.organization.types.models import DelegationRequest, DelegationResult

class RetryStrategy:
    """Runs the request up to max_retries + 1 times until one attempt completes, waiting the "backoff" metadata entry's seconds between attempts; records the attempts made under "attempts"."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult:
        """Carries out the request, running each agent through `executor` (an async callable taking one DelegationRequest); gives one DelegationResult."""
