"""The calculator tool."""
from typing import Any

from quarlo.tools.base import Tool

_MAX_EXPRESSION_LENGTH: int
_MAX_POW_EXPONENT: int

class CalculatorTool(Tool):
    """Evaluates arithmetic expressions (+, -, *, /, //, %, **, parentheses) in double precision."""
    @property
    def name(self) -> str:
        """Always "calculator": the tool's name in a registry and in a model's tool calls."""
    @property
    def description(self) -> str:
        """The fixed text a model choosing tools reads."""
    async def execute(self, expression: str, **kwargs: Any) -> float:  # type: ignore[override]
        """The value of the expression as a float; ValueError for a refused expression."""
