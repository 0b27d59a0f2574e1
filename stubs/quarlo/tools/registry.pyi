"""The tool registry: tool classes and descriptors filed by name."""
from quarlo.core.registry import Registry
from quarlo.tools.base import Tool
from quarlo.tools.contracts import ToolCategory, ToolDescriptor

class ToolRegistry(Registry[type[Tool]]):
    """Tool classes filed by name, with descriptors, a disabled set, listings and a keyword search."""
    def __init__(self) -> None: ...
    def has(self, name: str) -> bool:
        """Whether a tool class is filed under the name."""
    def get(self, name: str) -> type[Tool]:
        """The tool class filed under the name; ToolNotFoundError when there is none."""
    def register(self, name: str, item: type[Tool]) -> None:
        """Files the tool class under the name (a class, not an instance)."""
    def register_descriptor(self, descriptor: ToolDescriptor) -> None:
        """Files the descriptor under its name (and a metadata-only class when none is filed)."""
    def get_descriptor(self, name: str) -> ToolDescriptor | None:
        """The descriptor filed under the name, or None."""
    def list_by_category(self, category: ToolCategory) -> list[ToolDescriptor]:
        """The descriptors of a category, in registration order."""
    def list_by_provider(self, provider: str) -> list[ToolDescriptor]:
        """The descriptors of a provider, in registration order."""
    def disable(self, name: str) -> None:
        """Marks the name disabled."""
    def enable(self, name: str) -> None:
        """Removes the disabled mark of the name."""
    def is_enabled(self, name: str) -> bool:
        """True unless the name is disabled."""
    def search(self, query: str) -> list[ToolDescriptor]:
        """Descriptors whose name, description or tags contain any word of the query, case ignored."""
    def list_tools(self, enabled: bool = True) -> list[ToolDescriptor]:
        """All descriptors; with enabled true (the default) only those not disabled."""

def _descriptor_only_tool(descriptor: ToolDescriptor) -> type[Tool]: ...
