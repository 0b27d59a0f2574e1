"""The tool interface."""
from abc import ABC, abstractmethod
from typing import Any

class Tool(ABC):
    """A tool: name, description, input and output schemas, and an asynchronous execute.

    Subclasses supply `name`, `description` and `execute(**kwargs)`; the other members have defaults."""
    @property
    @abstractmethod
    def name(self) -> str:
        """The tool's name, unique in a registry."""
    @property
    @abstractmethod
    def description(self) -> str:
        """What the tool does, for a model choosing tools."""
    @abstractmethod
    async def execute(self, **kwargs: Any) -> Any:
        """Runs the tool with its named arguments."""
    @property
    def input_schema(self) -> dict[str, Any]:
        """The JSON schema of execute's named arguments (default: an object without properties)."""
    @property
    def output_schema(self) -> dict[str, Any]:
        """The JSON schema of execute's result (default: an object)."""
    @property
    def annotations(self) -> dict[str, Any]:
        """Further facts about the tool."""
    @property
    def required(self) -> bool:
        """True when an agent must call this tool before it answers."""
    @property
    def required_permissions(self) -> list[str]:
        """Permission strings a caller must hold to run the tool."""
