"""InMemoryDelegationEngine: runs delegation requests on the organization's agents."""
from typing import Any, Optional
import asyncio

from quarlo.events.emitter import EventEmitter
from quarlo.organization.interfaces.delegation import DelegationEngine
from quarlo.organization.interfaces.registry import AgentRegistry
from quarlo.organization.types.models import DelegationRequest, DelegationResult
from quarlo.runtime.agent.runtime import AgentRuntime

_EMA_ALPHA: float

class InMemoryDelegationEngine(DelegationEngine):
    """Runs a DelegationRequest on its target agents through the agent runtime: refuses a "delegation_depth" at or above max_depth, runs the strategy named by "strategy" (default "single") as a task of its own, raises each target's load in the registry for its run and records its latency, success rate and usage count, stores every request and result by delegation id for escalate, retry and cancel, and emits "organization.delegation.*" events. Failures of the work come back as FAILED or CANCELLED results."""
    def __init__(self, agent_runtime: Optional[AgentRuntime] = None, registry: Optional[AgentRegistry] = None, events: Optional[EventEmitter] = None, max_depth: int = 5, strategies: Optional[dict[str, Any]] = None) -> None: ...
    @property
    def _runtime(self) -> Optional[AgentRuntime]: ...
    @property
    def _registry(self) -> Optional[AgentRegistry]: ...
    @property
    def _events(self) -> Optional[EventEmitter]: ...
    @property
    def _max_depth(self) -> int: ...
    @property
    def _strategies(self) -> dict[str, Any]: ...
    @property
    def _results(self) -> dict[str, DelegationResult]: ...
    @property
    def _requests(self) -> dict[str, DelegationRequest]: ...
    @property
    def _tasks(self) -> dict[str, asyncio.Task[DelegationResult]]: ...
    async def delegate(self, request: DelegationRequest) -> DelegationResult:
        """Carries out one delegation and gives its DelegationResult."""
    async def escalate(self, delegation_id: str, reason: str) -> DelegationResult:
        """Marks the stored result (a new one for an unknown id) ESCALATED with the reason as its error."""
    async def retry(self, delegation_id: str) -> DelegationResult:
        """Delegates the remembered request again under its id; FAILED "unknown delegation" when none is remembered."""
    async def cancel(self, delegation_id: str) -> None:
        """Cancels the delegation's running strategy, and marks its stored result CANCELLED."""
    async def _run(self, request: DelegationRequest) -> DelegationResult: ...
    def _store(self, request: DelegationRequest, result: DelegationResult) -> DelegationResult: ...
