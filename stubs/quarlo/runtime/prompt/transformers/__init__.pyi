"""Prompt transformers: the contract, the registry and the pipeline."""
from quarlo.runtime.prompt.transformers.base import PromptTransformer as PromptTransformer
from quarlo.runtime.prompt.transformers.pipeline import PromptTransformerPipeline as PromptTransformerPipeline
from quarlo.runtime.prompt.transformers.pipeline import PromptTransformerRegistry as PromptTransformerRegistry

__all__ = ["PromptTransformer", "PromptTransformerPipeline", "PromptTransformerRegistry"]
