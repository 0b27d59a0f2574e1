"""The RAG groundedness critic: GroundednessCritic."""
from typing import Any

class GroundednessCritic:
    """Scores how well an answer is supported by its chunks through the faithfulness judge."""
    def __init__(self, provider: Any) -> None: ...
    @property
    def _evaluator(self) -> Any: ...
    async def score(self, query: str, answer: str, chunks: list[Any]) -> float | None:
        """The judge's score from 0.0 to 1.0, or None when no verdict came back (empty answer or chunks,
        an evaluator error, an empty result). None never stands for 0.0."""
