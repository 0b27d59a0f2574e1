"""Tool providers: the sources through which the tool runtime finds, describes and runs tools."""
from abc import ABC, abstractmethod
from typing import Any

from quarlo.core.types import ToolCall
from quarlo.tools.base import Tool
from quarlo.tools.contracts import ToolDescriptor
from quarlo.tools.registry import ToolRegistry

class ToolProvider(ABC):
    """The abstract source of tools: name, priority, and asynchronous has_tool, describe, list_tools, execute and health_check."""
    @property
    @abstractmethod
    def name(self) -> str:
        """The provider's name."""
    @property
    @abstractmethod
    def priority(self) -> int:
        """Lower runs first."""
    @abstractmethod
    async def has_tool(self, name: str) -> bool:
        """Whether the provider serves the tool."""
    @abstractmethod
    async def describe(self, name: str) -> ToolDescriptor:
        """The tool's descriptor."""
    @abstractmethod
    async def list_tools(self) -> list[ToolDescriptor]:
        """The descriptors of every tool served."""
    @abstractmethod
    async def execute(self, tool_call: ToolCall, context: Any) -> Any:
        """Runs one tool call."""
    @abstractmethod
    async def health_check(self) -> bool:
        """Whether the provider can serve calls."""

class RegistryProvider(ToolProvider):
    """Serves the tool classes of one ToolRegistry under the provider name "registry". Neither the registry nor the priority is validated: both are kept as given."""
    def __init__(self, registry: ToolRegistry, priority: int = 50) -> None: ...
    @property
    def name(self) -> str:
        """Always "registry"."""
    @property
    def priority(self) -> int:
        """The provider's priority."""
    @property
    def _registry(self) -> ToolRegistry: ...
    async def has_tool(self, name: str) -> bool:
        """Whether the registry files the tool and it is enabled."""
    async def describe(self, name: str) -> ToolDescriptor:
        """The tool's descriptor: the registered one completed with the class's declarations, or one built from a fresh instance."""
    async def list_tools(self) -> list[ToolDescriptor]:
        """The descriptors of every enabled registered tool, in registry order."""
    async def execute(self, tool_call: ToolCall, context: Any) -> Any:
        """Runs the call on a fresh instance of the registered class."""
    async def health_check(self) -> bool:
        """Always true."""
    def _tool(self, name: str) -> Tool: ...
    def _enabled(self, name: str) -> Any: ...
    def _class_instance(self, name: str) -> Tool | None: ...
    def _with_class_required(self, name: str, descriptor: ToolDescriptor, tool: Tool | None = None) -> ToolDescriptor: ...
    def _with_class_permissions(self, name: str, descriptor: ToolDescriptor,
                                tool: Tool | None = None) -> ToolDescriptor: ...

class ToolProviderRegistry:
    """Tool providers filed by name, listed by ascending priority."""
    def __init__(self) -> None: ...
    def register(self, provider: ToolProvider) -> None:
        """Files the provider under its name, replacing one of the same name in place."""
    def unregister(self, name: str, *, expect: ToolProvider | None = None) -> bool:
        """Removes the provider filed under the name (only when it is `expect`, if given); true when removed."""
    def get(self, name: str) -> ToolProvider | None:
        """The provider filed under the name, or None."""
    def list_providers(self) -> list[str]:
        """The provider names in registration order."""
    def list_by_priority(self) -> list[ToolProvider]:
        """The providers sorted by ascending priority; equal priorities in registration order."""
