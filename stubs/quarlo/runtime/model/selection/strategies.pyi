import enum

class ModelSelectionStrategy(enum.StrEnum):
    DEFAULT = "default"
    COST_OPTIMIZED = "cost"
    LATENCY_OPTIMIZED = "latency"
    QUALITY_OPTIMIZED = "quality"
    ROUND_ROBIN = "round_robin"
    RANDOM = "random"
    PRIORITY = "priority"
