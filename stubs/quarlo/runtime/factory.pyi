from typing import Any

from quarlo.runtime.pipeline import PipelineExecutor
from quarlo.runtime.policy import RuntimePolicy

def build_pipeline(registry: Any = None, policy: RuntimePolicy | None = None) -> PipelineExecutor: ...
