"""`Workflow`: the interface of a workflow that runs on an input and names its steps."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any as Any

class Workflow(ABC):
    """A workflow: runs on an input and names its steps."""
    @abstractmethod
    async def execute(self, input: Any) -> Any:
        """Runs the workflow on `input` and returns its output."""
    @abstractmethod
    def steps(self) -> list[str]:
        """The names of the workflow's steps (a plain method)."""
