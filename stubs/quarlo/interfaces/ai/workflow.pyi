from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any as Any

class Workflow(ABC):
    @abstractmethod
    async def execute(self, input: Any) -> Any: ...
    @abstractmethod
    def steps(self) -> list[str]: ...
