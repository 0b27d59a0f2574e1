"""Why a model stopped producing output."""
import enum

class FinishReason(enum.StrEnum):
    """Why a model stopped; a member equals its lower-case value."""
    STOP = "stop"
    LENGTH = "length"
    TOOL_CALLS = "tool_calls"
    CONTENT_FILTER = "content_filter"
    SAFETY = "safety"
    ERROR = "error"
    CANCELLED = "cancelled"
    UNKNOWN = "unknown"
