"""`KnowledgeProvider`: the interface of a knowledge service."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class KnowledgeProvider(ABC):
    """A knowledge service that answers a question, optionally with context."""
    @abstractmethod
    async def query(self, question: str, context: Optional[dict[str, Any]] = None) -> Any:
        """The answer to `question`."""
