import logging
from types import TracebackType
from typing import Any, Mapping, Optional, Union

_ExcInfo = Union[None, bool, BaseException, tuple[type[BaseException], BaseException, Optional[TracebackType]],
                 tuple[None, None, None]]

class ObservabilityLogger(logging.Logger):
    def __init__(self, name: str, level: int = 0) -> None: ...
    def _log(self, level: int, msg: object, args: Any, exc_info: _ExcInfo = None,
             extra: Optional[Mapping[str, object]] = None, stack_info: bool = False,
             stacklevel: int = 1) -> None: ...

__all__ = ["ObservabilityLogger"]
