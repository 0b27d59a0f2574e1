"""Louvain community detection: CommunityHierarchy, CommunityDetector and LouvainCommunityDetector."""
import abc

class CommunityHierarchy:
    """Per level, each node's community id; and each community's parent on the next level."""
    levels: list[dict[str, str]]
    parents: dict[str, str]
    def __init__(self, levels: list[dict[str, str]] = ..., parents: dict[str, str] = ...) -> None: ...

class CommunityDetector(abc.ABC):
    """Partitions a weighted graph into communities."""
    @abc.abstractmethod
    def detect(
        self, edges: list[tuple[str, str, float]], nodes: list[str], *, max_level: int = 3
    ) -> CommunityHierarchy:
        """The community hierarchy of the graph."""

class LouvainCommunityDetector(CommunityDetector):
    """Deterministic Louvain: local moving in ascending id order, strict-improvement moves, labels
    by smallest member, aggregation, at most `max_level` levels. Runs without the GIL."""
    def __init__(self) -> None: ...
    def detect(
        self, edges: list[tuple[str, str, float]], nodes: list[str], *, max_level: int = 3
    ) -> CommunityHierarchy:
        """The hierarchy of the undirected weighted graph of `edges` and `nodes`. A long node list lets other threads run every few nodes, as a Python loop would: the nodes are read as iterating `nodes` reads them."""
    @staticmethod
    def _one_level(adj: dict[str, dict[str, float]]) -> dict[str, int]: ...

__all__ = ["CommunityDetector", "CommunityHierarchy", "LouvainCommunityDetector"]
