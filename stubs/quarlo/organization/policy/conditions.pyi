"""The policy condition language: one-line conditions such as `role == admin`, parsed into predicates over a context map."""
from typing import Any, Callable

class PolicyError(ValueError):
    """A policy condition that cannot be parsed."""

_COMPARISONS: dict[str, Callable[[Any, Any], bool]]
_MEMBERSHIP: frozenset[str]

def parse(condition: str) -> Callable[[Any], bool]:
    """Parses a condition into a predicate over a context map; PolicyError when it is malformed or names an unknown operator. An empty condition always holds."""
def evaluate_condition(condition: str, context: dict[str, Any]) -> bool:
    """Parses `condition` anew and applies it to `context`."""
def expected_in(options: list[Any], value: Any) -> bool:
    """Whether any option is contained in `value` (substring of a text, element of a list, key of a map), in order, answering False at the first option that cannot be tested."""
def _num(value: Any) -> float: ...
def _literal(token: str) -> bool | int | float | str: ...
def _literal_list(rhs: str) -> list[bool | int | float | str]: ...
def _field(context: Any, path: str) -> Any: ...
