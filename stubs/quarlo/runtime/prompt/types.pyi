"""The prompt value records: segments, raw prompts, source maps, token figures and bundles."""
from typing import Any

class PromptSegment:
    """The text one prompt component renders for one prompt."""
    component_name: str
    content: str
    role: str | None = None
    priority: int = 100
    token_estimate: int = 0
    metadata: dict[str, Any] = ...
    def __init__(self, component_name: str, content: str, role: str | None = None, priority: int = 100, token_estimate: int = 0, metadata: dict[str, Any] = ...) -> None: ...

class TokenEstimation:
    """The token figures of one prompt."""
    total_tokens: int
    system_tokens: int = 0
    developer_tokens: int = 0
    memory_tokens: int = 0
    knowledge_tokens: int = 0
    tool_tokens: int = 0
    conversation_tokens: int = 0
    user_tokens: int = 0
    output_instruction_tokens: int = 0
    def __init__(self, total_tokens: int, system_tokens: int = 0, developer_tokens: int = 0, memory_tokens: int = 0, knowledge_tokens: int = 0, tool_tokens: int = 0, conversation_tokens: int = 0, user_tokens: int = 0, output_instruction_tokens: int = 0) -> None: ...

class SourceEntry:
    """Which component contributed a segment, with its estimate and content hash."""
    component: str
    token_estimate: int
    content_hash: int
    content_preview: str | None = None
    position: str | None = None
    def __init__(self, component: str, token_estimate: int, content_hash: int, content_preview: str | None = None, position: str | None = None) -> None: ...

class ContextSummary:
    """What the prompt context of one prompt held."""
    memory_items_count: int
    knowledge_chunks_count: int
    tools_available: int
    conversation_messages: int
    safety_rules_count: int
    output_format: str | None = None
    memory_tokens_used: int = 0
    knowledge_tokens_used: int = 0
    tool_tokens_used: int = 0
    conversation_tokens_used: int = 0
    def __init__(self, memory_items_count: int, knowledge_chunks_count: int, tools_available: int, conversation_messages: int, safety_rules_count: int, output_format: str | None = None, memory_tokens_used: int = 0, knowledge_tokens_used: int = 0, tool_tokens_used: int = 0, conversation_tokens_used: int = 0) -> None: ...

class OptimizationImpact:
    """The effect of optimizing one prompt."""
    tokens_before: int
    tokens_after: int
    tokens_saved: int
    quality_impact: str
    components_trimmed: list[str]
    components_preserved: list[str]
    def __init__(self, tokens_before: int, tokens_after: int, tokens_saved: int, quality_impact: str, components_trimmed: list[str], components_preserved: list[str]) -> None: ...

class RawPrompt:
    """The composed prompt before validation, transformation and optimization."""
    content: str
    messages: list[Any]
    segment_count: int
    token_estimate: int
    def __init__(self, content: str, messages: list[Any], segment_count: int, token_estimate: int) -> None: ...

SourceMap = dict[str, SourceEntry]

class PromptBundle:
    """The result of one prompt run: the final prompt and how it was made."""
    final_prompt: str
    messages: list[Any]
    component_count: int
    components_used: list[str]
    token_estimation: TokenEstimation
    composition_time_ms: float
    transformers_applied: list[str]
    optimizations_applied: list[str]
    validation_passed: bool
    validation_warnings: list[str]
    source_mapping: dict[str, SourceEntry]
    context_summary: ContextSummary
    optimization_impact: OptimizationImpact | None = None
    extensions: dict[str, Any] = ...
    def __init__(self, final_prompt: str, messages: list[Any], component_count: int, components_used: list[str], token_estimation: TokenEstimation, composition_time_ms: float, transformers_applied: list[str], optimizations_applied: list[str], validation_passed: bool, validation_warnings: list[str], source_mapping: dict[str, SourceEntry], context_summary: ContextSummary, optimization_impact: OptimizationImpact | None = None, extensions: dict[str, Any] = ...) -> None: ...
