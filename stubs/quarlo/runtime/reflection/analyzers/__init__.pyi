"""The six heuristic reflection analyzers."""
from quarlo.runtime.reflection.analyzers.chain import (
    ChainAnalyzer as ChainAnalyzer,
)
from quarlo.runtime.reflection.analyzers.error import (
    ErrorAnalyzer as ErrorAnalyzer,
)
from quarlo.runtime.reflection.analyzers.knowledge import (
    KnowledgeAnalyzer as KnowledgeAnalyzer,
)
from quarlo.runtime.reflection.analyzers.memory import (
    MemoryAnalyzer as MemoryAnalyzer,
)
from quarlo.runtime.reflection.analyzers.reasoning import (
    ReasoningAnalyzer as ReasoningAnalyzer,
)
from quarlo.runtime.reflection.analyzers.tool import (
    ToolAnalyzer as ToolAnalyzer,
)

__all__ = [
    "ChainAnalyzer",
    "ErrorAnalyzer",
    "KnowledgeAnalyzer",
    "MemoryAnalyzer",
    "ReasoningAnalyzer",
    "ToolAnalyzer",
]
