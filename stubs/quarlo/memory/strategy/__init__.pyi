"""Memory retrieval strategies: keyword, recent, semantic, hybrid, summary and rank fusion."""
from quarlo.memory.strategy.base import MemoryStrategy as MemoryStrategy
from quarlo.memory.strategy.hybrid import HybridStrategy as HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy as KeywordStrategy
from quarlo.memory.strategy.recent import RecentStrategy as RecentStrategy
from quarlo.memory.strategy.rrf import RRFStrategy as RRFStrategy
from quarlo.memory.strategy.semantic import SemanticStrategy as SemanticStrategy
from quarlo.memory.strategy.summary import SummaryStrategy as SummaryStrategy

__all__ = ["MemoryStrategy", "KeywordStrategy", "RecentStrategy", "SemanticStrategy", "HybridStrategy",
           "SummaryStrategy", "RRFStrategy"]