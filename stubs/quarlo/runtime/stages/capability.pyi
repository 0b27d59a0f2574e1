"""CapabilityResolutionStage: reads the capability hints into the request context."""
from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import NextStage, Stage, StageResult

class CapabilityType:
    """The capability type names (plain strings, not an enumeration)."""
    CHAT: str
    COMPLETE: str
    EMBED: str
    SEARCH: str
    TOOL: str
    WORKFLOW: str

class CapabilityResolutionStage(Stage):
    """The third built-in stage ("capability_resolution", priority 30): takes the hints under
    "capability_hints" of the context's extensions (when present and not empty) or else of the request's
    metadata, and sets the context's capability_type ("chat" unless given) and, for the hints given,
    provider_name, model_name and agent_name. Hints that are no mapping are refused with a ValidationError."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The stage's name."""
    @property
    def priority(self) -> int:
        """The stage's priority (orders nothing)."""
    async def execute(self, context: RuntimeContext, next_stage: NextStage) -> StageResult:
        """Runs the stage on the request's context."""
    async def on_error(self, context: RuntimeContext, error: BaseException) -> StageResult | None:
        """Gives None: a failure of this stage stands."""
