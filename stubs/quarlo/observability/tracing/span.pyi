"""Span records: `SpanKind`, `SpanStatus`, `SpanEvent` and `Span` (18 fields, all required)."""
import datetime
import enum
from typing import Any, Optional

class SpanKind(enum.Enum):
    """What kind of operation a span stands for."""
    INTERNAL = "internal"
    SERVER = "server"
    CLIENT = "client"
    PRODUCER = "producer"
    CONSUMER = "consumer"

class SpanStatus(enum.Enum):
    """How a span ended."""
    OK = "ok"
    ERROR = "error"
    UNSET = "unset"

class SpanEvent:
    """A timestamped point inside a span."""
    name: str
    timestamp: datetime.datetime
    attributes: dict[str, Any]
    def __init__(self, name: str, timestamp: datetime.datetime, attributes: dict[str, Any] = ...) -> None: ...

class Span:
    """One timed operation of a trace; every field must be given."""
    trace_id: str
    span_id: str
    parent_span_id: Optional[str]
    name: str
    kind: SpanKind
    start: datetime.datetime
    end: Optional[datetime.datetime]
    duration: Optional[float]
    status: SpanStatus
    status_message: Optional[str]
    attributes: dict[str, Any]
    events: list[SpanEvent]
    provider: Optional[str]
    model: Optional[str]
    token_input: Optional[int]
    token_output: Optional[int]
    tool_name: Optional[str]
    operation: Optional[str]
    def __init__(self, trace_id: str, span_id: str, parent_span_id: Optional[str], name: str, kind: SpanKind,
                 start: datetime.datetime, end: Optional[datetime.datetime], duration: Optional[float],
                 status: SpanStatus, status_message: Optional[str], attributes: dict[str, Any],
                 events: list[SpanEvent], provider: Optional[str], model: Optional[str], token_input: Optional[int],
                 token_output: Optional[int], tool_name: Optional[str], operation: Optional[str]) -> None: ...
