"""The stage contract of the request pipeline; the built-in stages live in their own modules."""
from quarlo.runtime.stages.base import Stage as Stage, StageResult as StageResult, StageStatus as StageStatus

__all__ = ["Stage", "StageResult", "StageStatus"]
