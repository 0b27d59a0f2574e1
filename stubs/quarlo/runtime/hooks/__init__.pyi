"""The hook interfaces of the request pipeline: PipelineHook and StageHook."""
from quarlo.runtime.hooks.base import PipelineHook as PipelineHook, StageHook as StageHook

__all__ = ["PipelineHook", "StageHook"]
