"""Prompt building: PromptBuilder turns an assembled context into chat messages."""
from quarlo.prompt.builder import PromptBuilder as PromptBuilder

__all__ = ["PromptBuilder"]
