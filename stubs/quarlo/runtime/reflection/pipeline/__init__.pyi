"""The reflection pipeline, which runs one reflection."""
from quarlo.runtime.reflection.pipeline.pipeline import ReflectionPipeline as ReflectionPipeline

__all__ = ["ReflectionPipeline"]
