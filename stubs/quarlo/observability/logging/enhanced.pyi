"""`ObservabilityLogger`: a standard logger whose records carry the current trace and request ids."""
import logging
from types import TracebackType
from typing import Any, Mapping, Optional, Union

_ExcInfo = Union[None, bool, BaseException, tuple[type[BaseException], BaseException, Optional[TracebackType]],
                 tuple[None, None, None]]

class ObservabilityLogger(logging.Logger):
    """A logging.Logger that adds the current observability context's trace id and request id to every record it makes, as the record attributes `trace_id` and `request_id` (a caller's own extra entries of those names win). Everything else is the standard logger's behaviour."""
    def __init__(self, name: str, level: int = 0) -> None: ...
    def _log(self, level: int, msg: object, args: Any, exc_info: _ExcInfo = None,
             extra: Optional[Mapping[str, object]] = None, stack_info: bool = False,
             stacklevel: int = 1) -> None: ...

__all__ = ["ObservabilityLogger"]
