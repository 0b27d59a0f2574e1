"""InMemoryConfidenceCalculatorRegistry: confidence calculators by name, in registration order."""
from typing import Any

class InMemoryConfidenceCalculatorRegistry:
    """confidence calculators by name, in registration order.
    Names are compared exactly; registering a name again replaces its component in place. Nothing is
    kept per tenant."""
    def __init__(self) -> None: ...
    @property
    def _calculators(self) -> dict[str, Any]: ...
    def register(self, name: str, calculator: Any) -> None:
        """Stores the component under `name`; an existing name keeps its place and gets the new one."""
    def get(self, name: str) -> Any | None:
        """The component registered under `name`, or None."""
    def list_names(self) -> list[str]:
        """A new list of the registered names, in order of first registration."""
    def has(self, name: str) -> bool:
        """Whether `name` is registered (also when its component is None)."""
