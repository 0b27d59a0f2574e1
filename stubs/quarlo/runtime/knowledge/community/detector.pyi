import abc

class CommunityHierarchy:
    levels: list[dict[str, str]]
    parents: dict[str, str]
    def __init__(self, levels: list[dict[str, str]] = ..., parents: dict[str, str] = ...) -> None: ...

class CommunityDetector(abc.ABC):
    @abc.abstractmethod
    def detect(
        self, edges: list[tuple[str, str, float]], nodes: list[str], *, max_level: int = 3
    ) -> CommunityHierarchy: ...

class LouvainCommunityDetector(CommunityDetector):
    def __init__(self) -> None: ...
    def detect(
        self, edges: list[tuple[str, str, float]], nodes: list[str], *, max_level: int = 3
    ) -> CommunityHierarchy: ...
    @staticmethod
    def _one_level(adj: dict[str, dict[str, float]]) -> dict[str, int]: ...

__all__ = ["CommunityDetector", "CommunityHierarchy", "LouvainCommunityDetector"]
