"""The policy condition language: one-line conditions such as `role == admin`, parsed into predicates over a context map."""
from typing import Any, Callable

class PolicyError(ValueError):
    """A policy condition that cannot be parsed."""

_COMPARISONS: dict[str, Callable[[Any, Any], bool]]
_MEMBERSHIP: frozenset[str]

def parse(condition: str) -> Callable[[Any], bool]:
    """Parses a condition into a predicate over a context map (a dict): predicate(context) is True when the condition holds.

    A condition is one field path (dot-separated keys into the context), one operator and the rest of the text as the right-hand side: `role == admin`, `user.level >= 3`, `tags contains urgent`, `region in [eu, us]`. The operators are exactly ==, !=, >, >=, <, <=, in, not_in and contains (case-sensitive). There is no "and", "or" or parenthesis: parse("a == 1 and b == 2") gives a predicate that compares a with the text "1 and b == 2", false for {"a": 1, "b": 2}. A lone quote or a half bracket is part of the literal: `name == 'ann` compares with the text 'ann. A missing field is no error (it compares as absent). An empty condition always holds. The ordering operators (>, >=, <, <=) read both sides as floats: whole numbers past 2**53 compare approximately, and the predicate raises OverflowError naming the field for a whole number beyond a float's range (10**400) on either side.

    Raises PolicyError (a ValueError) when fewer than three pieces remain ("malformed policy condition: 'a==b'") or the operator is none of the nine."""
def evaluate_condition(condition: str, context: dict[str, Any]) -> bool:
    """Parses `condition` anew (see parse: one field path, one operator, the rest as the right-hand side; no "and") and applies it to `context`; True when it holds. PolicyError when it does not parse; OverflowError naming the field when an ordering operator meets a whole number beyond a float's range."""
def expected_in(options: list[Any], value: Any) -> bool:
    """Whether any option is contained in `value` (substring of a text, element of a list, key of a map), in order, answering False at the first option that cannot be tested."""
def _num(value: Any) -> float: ...
def _literal(token: str) -> bool | int | float | str: ...
def _literal_list(rhs: str) -> list[bool | int | float | str]: ...
def _field(context: Any, path: str) -> Any: ...
