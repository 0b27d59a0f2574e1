"""build_pipeline: the standard request pipeline in one call."""
from typing import Any

from quarlo.runtime.pipeline import PipelineExecutor
from quarlo.runtime.policy import RuntimePolicy

def build_pipeline(registry: Any = None, policy: RuntimePolicy | None = None) -> PipelineExecutor:
    """A new PipelineExecutor with fresh validation, context_creation, capability_resolution, execution (holding
    `registry`) and post_processing stages, in that order, under `policy` (None: the default policy)."""
