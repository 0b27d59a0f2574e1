"""Names of model selection strategies."""
import enum

class ModelSelectionStrategy(enum.StrEnum):
    """A model selection strategy; a member equals its lower-case value."""
    DEFAULT = "default"
    COST_OPTIMIZED = "cost"
    LATENCY_OPTIMIZED = "latency"
    QUALITY_OPTIMIZED = "quality"
    ROUND_ROBIN = "round_robin"
    RANDOM = "random"
    PRIORITY = "priority"
