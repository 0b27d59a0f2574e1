from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class KnowledgeProvider(ABC):
    @abstractmethod
    async def query(self, question: str, context: Optional[dict[str, Any]] = None) -> Any: ...
