"""The settings record of heuristic reflection, for applications (no component reads it)."""
from typing import Any

class ReflectionConfig:
    """Reflection settings: switch, default strategy, limits, confidence threshold, selective reflection
    with its focus areas, the enabled analyzers and strategies, and free metadata. Values are stored
    unchanged; every record gets its own lists and dictionary."""
    enabled: bool
    default_strategy: str
    max_reflections: int
    budget_tokens: int
    budget_cost: float
    timeout: float
    confidence_threshold: float
    selective: bool
    focus_areas: list[str]
    enabled_analyzers: list[str]
    enabled_strategies: list[str]
    metadata: dict[str, Any]
    def __init__(self, enabled: bool = ..., default_strategy: str = ..., max_reflections: int = ..., budget_tokens: int = ..., budget_cost: float = ..., timeout: float = ..., confidence_threshold: float = ..., selective: bool = ..., focus_areas: list[str] = ..., enabled_analyzers: list[str] = ..., enabled_strategies: list[str] = ..., metadata: dict[str, Any] = ...) -> None: ...
