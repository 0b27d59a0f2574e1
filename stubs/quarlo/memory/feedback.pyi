"""Relevance feedback: a user's judgement of one memory search hit."""
import builtins
import enum
from collections.abc import Mapping
from datetime import datetime
from typing import Any, TypeVar, Self

__all__ = ["FeedbackType", "Feedback", "UNCAPPED_FEEDBACK_FETCH"]

_F = TypeVar("_F", bound="Feedback")


class FeedbackType(str, enum.Enum):
    """A judgement of a search hit. Members equal their value text; str() is FeedbackType.NAME."""
    def __new__(cls, value: object) -> Self: ...
    RELEVANT = "relevant"
    NOT_RELEVANT = "not_relevant"
    PARTIALLY_RELEVANT = "partially_relevant"
    OUTDATED = "outdated"
    INCORRECT = "incorrect"

class Feedback:
    """One judgement of a search hit; the timestamp defaults to the local time as ISO-8601 text without a zone."""
    id: str
    result_id: str
    type: FeedbackType
    comment: str
    timestamp: str
    user_id: str
    metadata: dict[str, Any]
    def __init__(
        self, id: str, result_id: str, type: FeedbackType, comment: str = "", timestamp: str = ...,
        user_id: str = "", metadata: dict[str, Any] = ...,
    ) -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """The seven fields keyed by name in field order; type as its value text."""
    @classmethod
    def from_dict(cls: builtins.type[_F], data: Mapping[str, Any]) -> _F:
        """A record from its dictionary form: id, result_id and type required (KeyError for the first missing); absent optional keys take their defaults."""

UNCAPPED_FEEDBACK_FETCH: int
