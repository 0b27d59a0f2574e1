from quarlo.prompt.builder import PromptBuilder as PromptBuilder

__all__ = ["PromptBuilder"]
