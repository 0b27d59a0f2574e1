import builtins
import enum
from collections.abc import Mapping
from datetime import datetime
from typing import Any, TypeVar, Self

__all__ = ["FeedbackType", "Feedback", "UNCAPPED_FEEDBACK_FETCH"]

_F = TypeVar("_F", bound="Feedback")


class FeedbackType(str, enum.Enum):
    def __new__(cls, value: object) -> Self: ...
    RELEVANT = "relevant"
    NOT_RELEVANT = "not_relevant"
    PARTIALLY_RELEVANT = "partially_relevant"
    OUTDATED = "outdated"
    INCORRECT = "incorrect"

class Feedback:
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
    def to_dict(self) -> dict[str, Any]: ...
    @classmethod
    def from_dict(cls: builtins.type[_F], data: Mapping[str, Any]) -> _F: ...

UNCAPPED_FEEDBACK_FETCH: int
