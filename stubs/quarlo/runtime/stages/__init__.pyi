from quarlo.runtime.stages.base import Stage as Stage, StageResult as StageResult, StageStatus as StageStatus

__all__ = ["Stage", "StageResult", "StageStatus"]
