"""The metadata filter language: `matches(metadata, filters)` with the combinators and, or, not, plain-value
equality and the operators ne, in, not_in, gt, gte, lt, lte."""
from collections.abc import Mapping
from typing import Any, Final

FILTER_OPS: Final[frozenset[str]]
_COMBINATORS: Final[frozenset[str]]

def matches(metadata: Mapping[str, Any], filters: Mapping[str, Any] | None) -> bool:
    """Whether `metadata` satisfies `filters`; None or {} matches everything. ValueError for a node mixing
    combinator keys with field keys."""
def is_op_dict(value: Any) -> bool:
    """True when `value` is a non-empty mapping whose keys are all operator names."""
def _matches_node(metadata: Any, node: Any) -> bool: ...
def _match_combinator(metadata: Any, key: Any, value: Any) -> bool: ...
def _match_one(actual: Any, cond: Any) -> bool: ...

__all__ = ["FILTER_OPS", "is_op_dict", "matches"]
