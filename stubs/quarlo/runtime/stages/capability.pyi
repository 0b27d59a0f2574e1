from quarlo.runtime.context import RuntimeContext
from quarlo.runtime.stages.base import NextStage, Stage, StageResult

class CapabilityType:
    CHAT: str
    COMPLETE: str
    EMBED: str
    SEARCH: str
    TOOL: str
    WORKFLOW: str

class CapabilityResolutionStage(Stage):
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def priority(self) -> int: ...
    async def execute(self, context: RuntimeContext, next_stage: NextStage) -> StageResult: ...
    async def on_error(self, context: RuntimeContext, error: BaseException) -> StageResult | None: ...
